/*
 * Builds absolute URLs by percent-encoding the input, parsing it with Boost.URL, normalising the
 * result and copying its parts into the fields of a Url. Parsing and joining both end in
 * from_normalised, so the same host and port rules hold for either. The two methods that derive a
 * changed copy, with_request_target and with_query_pairs, edit the serialised text by hand instead
 * and must keep text_ and the separate fields in step. The free functions at the end encode form
 * values and path segments and recognise loopback hosts.
 */
#include "core/net/url.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <arpa/inet.h>

#include <algorithm>

#include "core/common/ascii.hpp"
#include "core/common/text.hpp"
#include "core/net/whatwg_url.hpp"

namespace vuru::core::net {
namespace {

bool is_hex(char c) { return hex_digit_value(c) >= 0; }

// Encodes what RFC 3986 refuses but a WHATWG parser would take and encode itself.
std::string pre_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // A "%" before two hex digits is already an escape: only the "%" is copied here, and the
    // digits follow as plain bytes. Any other "%" becomes "%25", so "%zz" turns into "%25zz",
    // which the parser accepts.
    if (c == '%') {
      if (i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
        out += '%';
      } else {
        out += "%25";
      }
      continue;
    }
    // Square brackets are not listed, because an IPv6 host needs them.
    bool refused = c <= 0x20 || c >= 0x7f || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' ||
                   c == '}' || c == '|' || c == '^' || c == '\\';
    if (refused) {
      append_percent_escape(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Appends `target` with only the bytes a request line cannot carry percent-encoded; every visible
// ASCII byte stays.
void append_request_target(std::string& out, std::string_view target) {
  std::size_t plain = 0;  // the start of the run of bytes not yet appended
  for (std::size_t i = 0; i < target.size(); ++i) {
    const auto c = static_cast<unsigned char>(target[i]);
    if (c <= 0x20 || c >= 0x7f) {
      // Appends the run of plain bytes before this one in a single call: for "/a b" that is "/a",
      // then "%20", and the next run starts at "b".
      out.append(target, plain, i - plain);
      append_percent_escape(out, c);
      plain = i + 1;
    }
  }
  out.append(target, plain);
}

}  // namespace

Result<Url, UrlError> Url::parse(std::string_view text) {
  // Leading and trailing C0 controls and spaces are stripped, as a browser does.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  return from_normalised(pre_encode(text));
}

// Expects text that pre_encode has been through, or that was resolved from such text; a literal
// space would make parse_uri fail.
Result<Url, UrlError> Url::from_normalised(std::string text) {
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return UrlError{parsed.error().message()};
  boost::urls::url u(*parsed);
  // Comes before the scheme checks, since is_special_scheme and default_port compare with
  // lower-case names.
  u.set_scheme(ascii_lower(u.scheme()));
  if (u.has_authority()) u.set_encoded_host(ascii_lower(u.encoded_host()));
  std::string scheme = std::string(u.scheme());
  if (whatwg::is_special_scheme(scheme) && scheme != "file" && (!u.has_authority() || u.encoded_host().empty())) {
    return UrlError{"a URL of scheme " + scheme + " needs a host"};
  }
  if (u.has_port()) {
    auto def = whatwg::default_port(scheme);
    if (u.port().empty()) {
      u.remove_port();
    } else if (def && u.port_number() == *def && u.port() == std::to_string(*def)) {
      u.remove_port();
    } else if (u.port_number() == 0 && u.port() != "0") {
      // port_number() is 0 when the digits do not fit 16 bits, so 70000 arrives here as 0 with a
      // text other than "0".
      return UrlError{"the port is out of range"};
    }
  }
  if (whatwg::is_special_scheme(scheme) && u.encoded_path().empty()) u.set_encoded_path("/");
  u.normalize_path();

  Url out;
  // Read only after the last change to u, so that the text and the fields below describe the same
  // URL.
  out.text_ = std::string(u.buffer());
  out.scheme_ = scheme;
  if (u.has_authority()) {
    if (u.host_type() == boost::urls::host_type::ipv6) {
      out.host_ = std::string(u.host_ipv6_address().to_string());
    } else {
      // The host is stored decoded, whereas user name, path, query and fragment keep their
      // escapes.
      out.host_ = std::string(u.host());
    }
  }
  if (u.has_port()) out.port_ = u.port_number();
  out.username_ = std::string(u.encoded_user());
  out.has_password_ = u.has_password();
  out.path_ = std::string(u.encoded_path());
  if (u.has_query()) out.query_ = std::string(u.encoded_query());
  if (u.has_fragment()) out.fragment_ = std::string(u.encoded_fragment());
  return out;
}

Result<Url, UrlError> Url::join(std::string_view reference) const {
  std::string encoded = pre_encode(reference);
  auto ref = boost::urls::parse_uri_reference(encoded);
  if (!ref) return UrlError{ref.error().message()};
  auto base = boost::urls::parse_uri(text_);
  if (!base) return UrlError{base.error().message()};
  boost::urls::url dest;
  auto resolved = boost::urls::resolve(*base, *ref, dest);
  if (!resolved) return UrlError{resolved.error().message()};
  // The resolved URL gets the same normalisation as a parsed one, because the reference may bring
  // a scheme, host or port of its own.
  return from_normalised(std::string(dest.buffer()));
}

Result<Url, UrlError> Url::with_request_target(std::string_view target) const {
  if (target.empty() || target.front() != '/') return UrlError{"a request target must begin with \"/\""};
  if (target.find('#') != std::string_view::npos) return UrlError{"a request target cannot hold a fragment"};
  // A host implies a "//" in text_, which the search below relies on.
  if (!has_host()) return UrlError{"a request target needs a URL with a host"};
  // The authority ends at the first "/", "?" or "#" after "//": neither a user name nor a host
  // holds one unescaped, so everything from there on is replaced.
  std::size_t authority_end = text_.find("//") + 2;
  while (authority_end < text_.size() && text_[authority_end] != '/' && text_[authority_end] != '?' &&
         text_[authority_end] != '#') {
    ++authority_end;
  }
  // All but the path, query and fragment are this URL's.
  Url out;
  out.scheme_ = scheme_;
  out.host_ = host_;
  out.port_ = port_;
  out.username_ = username_;
  out.has_password_ = has_password_;
  out.text_.reserve(authority_end + target.size());
  out.text_.append(text_, 0, authority_end);
  append_request_target(out.text_, target);
  const std::string_view encoded = std::string_view(out.text_).substr(authority_end);
  const std::size_t question = encoded.find('?');
  out.path_ = encoded.substr(0, question);
  if (question != std::string_view::npos) out.query_ = std::string(encoded.substr(question + 1));
  return out;
}

std::string Url::request_target() const {
  std::string target = path_.empty() ? std::string("/") : path_;
  if (query_) target += "?" + *query_;
  return target;
}

std::optional<std::uint16_t> Url::port_or_default() const noexcept {
  if (port_) return port_;
  return whatwg::default_port(scheme_);
}

Url Url::with_query_pairs(const std::vector<std::pair<std::string, std::string>>& pairs) const {
  if (pairs.empty()) return *this;
  std::string query = query_.value_or("");
  // No "&" goes before the first pair when the query is missing or empty, so "?" does not turn
  // into "?&a=1".
  bool first = !query_.has_value() || query.empty();
  for (const auto& [name, value] : pairs) {
    if (!first) query += '&';
    first = false;
    query += form_urlencode(name);
    query += '=';
    query += form_urlencode(value);
  }
  Url out = *this;
  out.query_ = query;
  std::string text = text_;
  size_t hash = text.find('#');
  std::string fragment;
  if (hash != std::string::npos) {
    fragment = text.substr(hash);
    text.resize(hash);
  }
  size_t question = text.find('?');
  if (question != std::string::npos) text.resize(question);
  out.text_ = text + "?" + query + fragment;
  return out;
}

std::string form_urlencode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (is_ascii_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      // A literal "+" lands here and becomes "%2B", so it cannot be read back as a space.
      append_percent_escape(out, static_cast<unsigned char>(c));
    }
  }
  return out;
}

std::string encode_path_segment(std::string_view segment) {
  std::string out;
  out.reserve(segment.size());
  for (const char c : segment) {
    if (is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      append_percent_escape(out, static_cast<unsigned char>(c));
    }
  }
  // "." and ".." would be removed as dot segments.
  if (out == ".") return "%2E";
  if (out == "..") return "%2E%2E";
  return out;
}

bool is_loopback_host(std::string_view host) {
  // A lone "[" is left as it is, because its last character is not "]"; substr therefore sees at
  // least two characters.
  if (!host.empty() && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::string h = ascii_lower(host);
  if (h == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  // Comparing the parsed address accepts any spelling of ::1, such as "0:0:0:0:0:0:0:1".
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

}  // namespace vuru::core::net
