/*
 * Parses URLs without a base the way the WHATWG URL Standard does, with a state machine that reads
 * the input byte by byte and fills a WhatwgUrl. The authority part is scanned twice: once to find
 * the user name and password, then again for the host and port. Hosts go through parse_host, which
 * yields an IPv6 address in brackets, a dotted IPv4 address, an ASCII domain or, for schemes that
 * are not special, an opaque string. Serialising puts the parts back together so that the text
 * parses to the same structure, and the form functions at the end convert between query strings
 * and name/value pairs.
 */
#include "core/net/whatwg_url.hpp"

#include <unicode/uidna.h>

#include <array>
#include <cstdio>
#include <memory>

#include "core/common/ascii.hpp"
#include "core/common/text.hpp"
#include "core/common/utf8.hpp"

namespace vuru::core::net::whatwg {
namespace {

// Lies outside 0 to 255, so the end of input cannot be mistaken for a byte; this is why code
// points are held as int.
constexpr int kEof = -1;

// ---- percent-encode sets (every byte above 0x7E is in all of them) ----

bool in_c0_control_set(unsigned char c) { return c < 0x20 || c > 0x7E; }
bool in_fragment_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
// The path set builds on this one and the user-info set on the path set, so a byte added here is
// encoded in those places too. The fragment set stands apart: it leaves "#" alone.
bool in_query_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_special_query_set(unsigned char c) { return in_query_set(c) || c == '\''; }
bool in_path_set(unsigned char c) { return in_query_set(c) || c == '?' || c == '`' || c == '{' || c == '}'; }
bool in_userinfo_set(unsigned char c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
         c == '|';
}

// No set passed here contains "%", so escapes already in the input are kept and not encoded a
// second time.
template <class Set>
void append_encoded(std::string& out, unsigned char c, Set in_set) {
  if (in_set(c)) {
    append_percent_escape(out, c);
  } else {
    out += static_cast<char>(c);
  }
}

template <class Set>
std::string encode(std::string_view text, Set in_set) {
  std::string out;
  for (char c : text) append_encoded(out, static_cast<unsigned char>(c), in_set);
  return out;
}

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Only valid for a character that is_hex accepts. Setting bit 0x20 lower-cases a letter: "F"
// becomes "f", and "f" - "a" + 10 is 15.
int hex_value(int c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// The normalised form is "C:"; "C|" counts only when normalized_only is false.
bool is_windows_drive_letter(std::string_view s, bool normalized_only) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || (!normalized_only && s[1] == '|'));
}

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
// Each dot may be written as an escape in either case, so ".%2E" and "%2e%2E" go up one level just
// as ".." does.
bool is_double_dot(std::string_view s) {
  if (s.size() == 2) return s == "..";
  return ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") || ascii_iequals(s, "%2e%2e");
}

// ---- hosts ----

bool is_forbidden_host(unsigned char c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}
// "%" is refused because this check runs on decoded text: "%2541" decodes to "%41", which still
// holds an escape.
bool is_forbidden_domain(unsigned char c) { return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F; }

// Fills the eight 16-bit groups from the left; piece is the next group to write and compress the
// one after a "::", or -1 without one. The groups after the "::" are moved to the right end at the
// close.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : kEof; };
  if (at(p) == ':') {
    // A single colon cannot begin an address; only "::" can.
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // Counts one zero group for the "::" and remembers where the groups after it begin.
    compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      // A second "::" would leave the number of zero groups in each of them undecided.
      if (compress >= 0) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && is_hex(at(p))) value = value * 16 + static_cast<unsigned>(hex_value(at(p))), ++p, ++length;
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read were the first part of a dotted IPv4 tail, not hexadecimal, so the
      // position goes back to read them again as decimal.
      p -= static_cast<std::size_t>(length);
      // The IPv4 tail takes two groups, so it must start at group 6 or earlier.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) ++p;
          else return std::nullopt;
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          const int number = at(p) - '0';
          // A part that is already 0 may take no further digit, which refuses leading zeros such
          // as "01".
          if (ipv4_piece == -1) ipv4_piece = number;
          else if (ipv4_piece == 0) return std::nullopt;
          else ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two parts share one group: for 192.168 it holds 192, then 192 * 0x100 + 168 = 0xC0A8.
        // That is why piece advances only after the second and fourth part.
        address[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(address[static_cast<std::size_t>(piece)] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end is refused. After "1::" the second colon is still ahead here,
      // and the next round takes it as the compression.
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    address[static_cast<std::size_t>(piece++)] = static_cast<std::uint16_t>(value);
  }
  if (compress >= 0) {
    // Swaps the groups after the "::" with the zeros at the end, last one first. For "::1", piece
    // is 2 and compress 1, so one swap moves the 1 from group 1 to group 7.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[static_cast<std::size_t>(piece)], address[static_cast<std::size_t>(compress + swaps - 1)]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

// Shortens the longest run of zero groups to "::" and adds the brackets.
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // Starting at length 1 means a single zero group is written as "0". The strict comparison below
  // keeps the first of two equally long runs.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[static_cast<std::size_t>(j)] == 0) ++j;
    if (j - i > best_len) best = i, best_len = j - i;
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[static_cast<std::size_t>(i)] == 0) continue;
    ignore0 = false;
    if (best == i) {
      // Past the first group one colon is enough, since the group before has already written its
      // own: 2001:db8 leaves "[2001:db8:" and this makes it "[2001:db8::".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "%x", address[static_cast<std::size_t>(i)]);
    out += buf;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// An IPv4 number part: decimal, "0x" hexadecimal or leading-zero octal.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  // Only "0x" gets here, as a lone "0" is read as decimal; it counts as zero.
  if (s.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : s) {
    int digit = -1;
    if (radix == 16 && is_hex(c)) digit = hex_value(c);
    else if (radix == 10 && is_digit(c)) digit = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
    if (digit < 0) return std::nullopt;
    // The value is at most 0xFFFFFFFFFF at this point, so times 16 plus a digit fits 64 bits
    // however many digits the part has.
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    if (value > 0xFFFFFFFFFFull) value = 0xFFFFFFFFFFull;  // large enough to fail any range check
  }
  return value;
}

// Keeps empty parts, so "a..b" gives three and an empty text gives one; callers may therefore use
// back() without a check. The parts are views into s and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// Decides whether a host has to be an IPv4 address. One trailing dot is disregarded, so "1.2.3.4."
// counts as well.
bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // Digits alone suffice even when they are no valid number: "a.09" is sent to parse_ipv4 and
  // refused there, rather than passing as a domain.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  // Four numbers at most also keep the shifts below from going negative.
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The last number fills the bytes the others leave over. In "127.1" there are two numbers, so
  // the last must be below 1 << 24, and 127 << 24 plus 1 gives 127.0.0.1.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return std::to_string(ipv4 >> 24) + "." + std::to_string((ipv4 >> 16) & 0xFF) + "." +
         std::to_string((ipv4 >> 8) & 0xFF) + "." + std::to_string(ipv4 & 0xFF);
}

// UTS #46 ToASCII with the URL Standard's settings: non-transitional, CheckBidi and CheckJoiners
// on, CheckHyphens, STD3 rules and DNS length checks off.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  // Plain ASCII needs only lower-casing. A label starting with "xn--" is the exception: its
  // Punycode has to be decoded and checked, so it goes to ICU.
  bool simple = true;
  for (char c : domain) simple = simple && static_cast<unsigned char>(c) < 0x80;
  if (simple) {
    const std::string low = ascii_lower(domain);
    bool has_ace = false;
    for (auto label : split_dots(low)) has_ace = has_ace || label.starts_with("xn--");
    if (!has_ace) return low.empty() ? std::nullopt : std::optional<std::string>(low);
  }
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<UIDNA, decltype(&uidna_close)> idna(
      uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                          UIDNA_NONTRANSITIONAL_TO_UNICODE,
                      &status),
      &uidna_close);
  if (U_FAILURE(status)) return std::nullopt;
  // Should the result need more room than this, ICU reports a buffer overflow as a failure status
  // and the host is refused, not cut short.
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const int32_t length = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()),
                                                out.data(), static_cast<int32_t>(out.size()), &info, &status);
  if (U_FAILURE(status)) return std::nullopt;
  // ICU reports these conditions whether or not they are wanted, so they are masked out here; any
  // other error bit refuses the domain.
  constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if ((info.errors & ~kIgnored) != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    // Also refuses a lone "[", so the substr below has both brackets to remove.
    if (input.back() != ']') return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  // The host of a scheme that is not special is not decoded, lower-cased or read as IPv4, and it
  // may be empty.
  if (is_opaque) {
    for (char c : input)
      if (is_forbidden_host(static_cast<unsigned char>(c))) return std::nullopt;
    return encode(input, in_c0_control_set);
  }
  // Decoding comes before the forbidden characters are looked for, so "a%2Fb" is refused for its
  // "/" and cannot carry a hidden separator into the host.
  const std::string domain = percent_decode(input);
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  for (char c : *ascii)
    if (is_forbidden_domain(static_cast<unsigned char>(c))) return std::nullopt;
  // A failed IPv4 parse refuses the host: "1.2.3.4.5" is no domain either, while "0x7f.1" becomes
  // 127.0.0.1.
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

enum class State {
  scheme_start, scheme, special_authority_slashes, special_authority_ignore_slashes, path_or_authority, authority,
  host, port, file, file_slash, file_host, path_start, path, opaque_path, query, fragment,
};

// Trims controls and spaces at both ends, and removes tabs and line breaks anywhere, so a URL
// broken over two lines still parses.
std::string strip(std::string_view input) {
  std::size_t begin = 0, end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  std::string out;
  for (char c : input.substr(begin, end - begin))
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

void shorten_path(WhatwgUrl& url) {
  // A drive letter is the root of a file URL: ".." after "/C:" does not remove it.
  if (url.scheme == "file" && url.path.size() == 1 && is_windows_drive_letter(url.path[0], true)) return;
  if (!url.path.empty()) url.path.pop_back();
}

}  // namespace

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// Expects a lower-case scheme; a scheme without a default, file included, gives none.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool WhatwgUrl::is_special() const { return is_special_scheme(scheme); }

// Runs the state machine over the stripped input and returns none at the first error that makes
// the text no URL. buffer collects the current component, and the state that finishes it must
// empty it before the next one begins.
std::optional<WhatwgUrl> WhatwgUrl::parse(std::string_view raw) {
  const std::string input = strip(raw);
  WhatwgUrl url;
  State state = State::scheme_start;
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  // Signed, as the states move p backwards and compare it with the size.
  const auto size = static_cast<std::ptrdiff_t>(input.size());
  // The end of the authority, host and port states alike.
  const auto ends_authority = [&url](int ch) {
    return ch == kEof || ch == '/' || ch == '?' || ch == '#' || (url.is_special() && ch == '\\');
  };
  // Enters the query on "?" and the fragment on "#"; false for any other code point.
  const auto enter_query_or_fragment = [&url, &state](int ch) {
    if (ch == '?') {
      url.query = std::string();
      state = State::query;
      return true;
    }
    if (ch == '#') {
      url.fragment = std::string();
      state = State::fragment;
      return true;
    }
    return false;
  };
  // Runs one step past the last byte with c as kEof, which lets the current state finish its
  // component. A state that steps back from the end gets kEof again.
  for (std::ptrdiff_t p = 0; p <= size; ++p) {
    const int c = p < size ? static_cast<unsigned char>(input[static_cast<std::size_t>(p)]) : kEof;
    // At the end p + 1 exceeds the size and substr would throw; the minimum yields an empty rest
    // instead.
    const auto remaining = [&]() { return std::string_view(input).substr(static_cast<std::size_t>(std::min(p + 1, size))); };
    // Moves to `next`, which reads the current code point again.
    const auto reconsume_in = [&](State next) {
      state = next;
      --p;
    };
    switch (state) {
      case State::scheme_start:
        if (!is_alpha(c)) return std::nullopt;  // no scheme, and there is no base URL
        buffer += ascii_lower(static_cast<char>(c));
        state = State::scheme;
        break;
      case State::scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += ascii_lower(static_cast<char>(c));
        } else if (c == ':') {
          url.scheme = std::move(buffer);
          buffer.clear();
          // Tested before is_special(), which is true for file as well.
          if (url.scheme == "file") {
            state = State::file;
          } else if (url.is_special()) {
            state = State::special_authority_slashes;
          } else if (remaining().starts_with("/")) {
            // The "/" just seen is skipped by ++p, so the next state judges what follows it: a
            // second "/" begins an authority, anything else is part of the path.
            state = State::path_or_authority;
            ++p;
          } else {
            url.has_opaque_path = true;
            state = State::opaque_path;
          }
        } else {
          return std::nullopt;
        }
        break;
      case State::special_authority_slashes:
        if (c == '/' && remaining().starts_with("/")) {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          reconsume_in(State::special_authority_ignore_slashes);
        }
        break;
      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') reconsume_in(State::authority);
        break;
      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          reconsume_in(State::path);
        }
        break;
      case State::authority:
        if (c == '@') {
          // An earlier "@" turns out to belong to the user name or password, so it is put back as
          // an escape: "a@b@h" has the user name "a%40b" and the host "h".
          if (at_sign_seen) buffer = "%40" + buffer;
          at_sign_seen = true;
          for (char b : buffer) {
            // Only the first colon separates name and password; later ones are encoded as "%3A".
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password : url.username, static_cast<unsigned char>(b),
                           in_userinfo_set);
          }
          buffer.clear();
        } else if (ends_authority(c)) {
          // Credentials with nothing after the "@" have no host to go with.
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;
      case State::host:
        // Inside brackets a colon belongs to an IPv6 address and does not start the port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, !url.is_special());
          if (!host) return std::nullopt;
          url.host = std::move(*host);
          buffer.clear();
          state = State::port;
        } else if (ends_authority(c)) {
          if (url.is_special() && buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, !url.is_special());
          if (!host) return std::nullopt;
          url.host = std::move(*host);
          buffer.clear();
          reconsume_in(State::path_start);
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;
      case State::port:
        if (is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (ends_authority(c)) {
          // A colon without digits leaves the port unset.
          if (!buffer.empty()) {
            std::uint64_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<std::uint64_t>(d - '0');
              // Checked after each digit, so a long run of digits cannot overflow port.
              if (port > 65535) return std::nullopt;
            }
            if (default_port(url.scheme) == port) url.port.reset();
            else url.port = static_cast<std::uint16_t>(port);
            buffer.clear();
          }
          reconsume_in(State::path_start);
        } else {
          return std::nullopt;
        }
        break;
      case State::file:
        url.host = std::string();
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else {
          reconsume_in(State::path);
        }
        break;
      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          reconsume_in(State::path);
        }
        break;
      case State::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          // Steps back so that the next state reads the character that ended the host.
          --p;
          if (is_windows_drive_letter(buffer, false)) {
            state = State::path;  // the buffer goes on as the first path segment
          } else if (buffer.empty()) {
            url.host = std::string();
            state = State::path_start;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return std::nullopt;
            url.host = *host == "localhost" ? std::string() : std::move(*host);
            buffer.clear();
            state = State::path_start;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;
      case State::path_start:
        if (url.is_special()) {
          state = State::path;
          if (c != '/' && c != '\\') --p;
        } else if (!enter_query_or_fragment(c) && c != kEof) {
          state = State::path;
          if (c != '/') --p;
        }
        break;
      case State::path:
        if (c == kEof || c == '/' || (url.is_special() && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (url.is_special() && c == '\\');
          // Removes the segment before it. When no slash follows, an empty segment keeps the
          // trailing slash: "/a/b/.." becomes "/a/".
          if (is_double_dot(buffer)) {
            shorten_path(url);
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot(buffer) && !slash) {
            url.path.emplace_back();
          } else if (!is_single_dot(buffer)) {
            // Only the first segment of a file path can be a drive letter; "C|" is stored as "C:",
            // the form shorten_path looks for.
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer, false)) buffer[1] = ':';
            url.path.push_back(buffer);
          }
          buffer.clear();
          // After a slash this changes nothing, and the path state goes on with the next segment.
          enter_query_or_fragment(c);
        } else {
          append_encoded(buffer, static_cast<unsigned char>(c), in_path_set);
        }
        break;
      case State::opaque_path:
        if (!enter_query_or_fragment(c) && c != kEof) {
          // Spaces and quotes stay literal here, as only the control set applies.
          append_encoded(url.opaque_path, static_cast<unsigned char>(c), in_c0_control_set);
        }
        break;
      case State::query:
        if (c == kEof || c == '#') {
          const bool special = url.is_special();
          // The query is gathered raw and encoded once complete; a single quote is escaped for
          // special schemes only.
          for (char b : buffer)
            append_encoded(*url.query, static_cast<unsigned char>(b), special ? in_special_query_set : in_query_set);
          buffer.clear();
          enter_query_or_fragment(c);  // the end, or a "#"
        } else {
          buffer += static_cast<char>(c);
        }
        break;
      case State::fragment:
        // Nothing leaves this state, so a further "#" is part of the fragment.
        if (c != kEof) append_encoded(*url.fragment, static_cast<unsigned char>(c), in_fragment_set);
        break;
    }
  }
  // A scheme that never ended with ":" is no URL.
  if (state == State::scheme_start || state == State::scheme) return std::nullopt;
  return url;
}

std::string WhatwgUrl::serialized_path() const {
  if (has_opaque_path) return opaque_path;
  std::string out;
  for (const auto& segment : path) out += "/" + segment;
  return out;
}

std::string WhatwgUrl::serialize() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    // A password without a user name is still written, as ":p@".
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!has_opaque_path && path.size() > 1 && path[0].empty()) {
    // Without a host, a path beginning with an empty segment would read as "//" and an authority.
    // The path "//b" of scheme a is written "a:/.//b", which parses back to the same path.
    out += "/.";
  }
  out += serialized_path();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs = parse_form_urlencoded_bytes(query);
  for (auto& [name, value] : pairs) {
    // UTF-8 is decoded only after the escapes, since the bytes of one character can be spread over
    // several of them: "%C3%A9" is a single letter.
    name = decode_utf8_lossy(name);
    value = decode_utf8_lossy(value);
  }
  return pairs;
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded_bytes(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  // The last piece sets start to one past the size, which ends the loop; an empty query makes one
  // round and yields no pair.
  while (start <= query.size()) {
    std::size_t amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    const std::string_view piece = query.substr(start, amp - start);
    start = amp + 1;
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    // Without "=" the whole piece is the name and the value is empty. Later "=" signs stay in the
    // value: "a=b=c" gives a and "b=c".
    std::string name(piece.substr(0, eq));
    std::string value(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
    // Plus signs are replaced before the escapes are decoded, or a "%2B" would end up as a space
    // too.
    for (char& ch : name)
      if (ch == '+') ch = ' ';
    for (char& ch : value)
      if (ch == '+') ch = ' ';
    pairs.emplace_back(percent_decode(name), percent_decode(value));
  }
  return pairs;
}

std::string serialize_form_urlencoded(const std::vector<std::pair<std::string, std::string>>& pairs) {
  const auto append = [](std::string& out, std::string_view text) {
    for (char ch : text) {
      const auto c = static_cast<unsigned char>(ch);
      if (c == ' ') out += '+';
      else if (is_alpha(c) || is_digit(c) || c == '*' || c == '-' || c == '.' || c == '_') out += static_cast<char>(c);
      else append_percent_escape(out, c);
    }
  };
  std::string out;
  for (const auto& [name, value] : pairs) {
    // The text is empty only before the first pair, because even a pair of empty strings writes
    // "=".
    if (!out.empty()) out += '&';
    append(out, name);
    out += '=';
    append(out, value);
  }
  return out;
}

std::optional<ParsedHost> parse_special_host(std::string_view input) {
  auto host = parse_host(input, false);
  if (!host) return std::nullopt;
  ParsedHost parsed;
  if (!host->empty() && host->front() == '[') {
    parsed.kind = ParsedHost::Kind::ipv6;
  } else if (ends_in_number(*host)) {
    parsed.kind = ParsedHost::Kind::ipv4;
  }
  parsed.serialized = std::move(*host);
  return parsed;
}

}  // namespace vuru::core::net::whatwg
