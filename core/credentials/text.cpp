#include "core/credentials/text.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/common/ascii.hpp"
#include "core/common/base64.hpp"
#include "core/common/http_token.hpp"
#include "core/common/markup.hpp"
#include "core/credentials/names.hpp"
#include "core/credentials/values.hpp"

namespace vuru::core::credentials {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// The marker in the three forms a text may need it in.
struct Markers {
  std::string plain;
  std::string escaped;  // percent-escaped, for a query or a form
  std::string xml;      // for XML text and attribute values

  explicit Markers(std::string_view marker)
      : plain(marker), escaped(escape_form_value(marker)), xml(escape_markup(marker, MarkupControls::kept)) {}

  bool is_marker(std::string_view value) const { return value == plain || value == escaped || value == xml; }
};

// The pieces of text that go out, with the count of values replaced.
class Output {
 public:
  Output(const Markers& markers, PlainValues plain) : markers_(markers), plain_(plain) {}

  void copy(std::string_view text) { out_.text.append(text); }
  void copy(char c) { out_.text.push_back(c); }
  // A value that is already a marker stays as written.
  void replace(std::string_view value, std::string_view marker) {
    if (markers_.is_marker(value)) {
      out_.text.append(value);
      return;
    }
    out_.text.append(marker);
    ++out_.count;
  }
  // The value of the credential name `name`, unless it is plainly no secret and such values stay.
  void replace_value(std::string_view name, std::string_view value, std::string_view marker) {
    if (plain_ == PlainValues::kept && is_plain_credential_text(name, value)) {
      out_.text.append(value);
      return;
    }
    replace(value, marker);
  }
  Redacted take(std::uint64_t earlier) {
    out_.count += earlier;
    return std::move(out_);
  }

 private:
  const Markers& markers_;
  PlainValues plain_;
  Redacted out_;
};


// The user part's password of a URL ("scheme://user:password@host..."), when it has one.
std::optional<std::pair<std::size_t, std::size_t>> user_password(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == npos || scheme_end == 0) return std::nullopt;
  const std::size_t authority = scheme_end + 3;
  const std::size_t authority_end = std::min(url.find_first_of("/?#", authority), url.size());
  const std::size_t at = url.substr(0, authority_end).rfind('@');
  if (at == npos || at < authority) return std::nullopt;
  const std::size_t colon = url.substr(0, at).find(':', authority);
  if (colon == npos || colon + 1 == at) return std::nullopt;
  return std::pair{colon + 1, at};
}

// One URL, absolute or relative: its user part's password, then its query and fragment pairs.
Redacted redact_one_url(std::string_view url, std::string_view escaped_marker) {
  Redacted out;
  std::size_t from = 0;
  if (const auto password = user_password(url)) {
    const std::string_view value = url.substr(password->first, password->second - password->first);
    out.text.append(url.substr(0, password->first));
    if (value == escaped_marker) {
      out.text.append(value);
    } else {
      out.text.append(escaped_marker);
      ++out.count;
    }
    from = password->second;
  }
  const std::size_t hash = std::min(url.find('#', from), url.size());
  const std::size_t mark = std::min(url.substr(0, hash).find('?', from), hash);
  out.text.append(url.substr(from, std::min(mark + 1, hash) - from));
  if (mark < hash) {
    Redacted query = redact_pairs(url.substr(mark + 1, hash - mark - 1), escaped_marker);
    out.text.append(query.text);
    out.count += query.count;
  }
  if (hash < url.size()) {
    const std::string_view fragment = url.substr(hash + 1);
    const std::size_t inner = fragment.find('?');
    const std::size_t pairs_at = inner == npos ? 0 : inner + 1;
    Redacted pairs = redact_pairs(fragment.substr(pairs_at), escaped_marker);
    out.text.append("#").append(fragment.substr(0, pairs_at)).append(pairs.text);
    out.count += pairs.count;
  }
  return out;
}

// Finds closing texts (a quote, "-->", "]]>", "?>") in one text. A search that found none from a
// place is not made again from any later place, so a text of many openings without a close is
// read in linear time.
class ClosingSearch {
 public:
  explicit ClosingSearch(std::string_view text) : text_(text) {}

  std::size_t find(std::string_view closing, std::size_t from) {
    auto known = std::ranges::find(absent_, closing, &Absent::closing);
    if (known != absent_.end() && from >= known->from) return npos;
    const std::size_t at = text_.find(closing, from);
    if (at != npos) return at;
    if (known == absent_.end()) {
      absent_.push_back({closing, from});
    } else {
      known->from = from;
    }
    return npos;
  }

 private:
  struct Absent {
    std::string_view closing;
    std::size_t from;
  };
  std::string_view text_;
  std::vector<Absent> absent_;
};

bool is_name_byte(char c) { return is_ascii_alnum(c) || c == '_' || c == '-' || c == '.'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_quote(char c) { return c == '"' || c == '\''; }

std::size_t skip_blanks(std::string_view text, std::size_t at) {
  while (at < text.size() && is_blank(text[at])) ++at;
  return at;
}

// A value found after a credential name: [begin, end) and the marker it takes; `resume` is where
// the text goes on after it (past a closing quote).
struct FoundValue {
  std::string_view name;
  std::size_t begin;
  std::size_t end;
  std::size_t resume;
  bool after_equals;
  bool quoted;
};

// A credential name at `at` (bare, or in quotes) followed by "=" or ":" and a value. A ":" that
// starts "://" is a scheme's, not a separator.
std::optional<FoundValue> credential_value_at(std::string_view text, std::size_t at, ClosingSearch& search) {
  const bool quoted_name = is_quote(text[at]);
  std::size_t name_begin = at + (quoted_name ? 1 : 0);
  std::size_t name_end = name_begin;
  while (name_end < text.size() && is_name_byte(text[name_end])) ++name_end;
  if (name_end == name_begin) return std::nullopt;
  std::size_t p = name_end;
  if (quoted_name) {
    if (p >= text.size() || text[p] != text[at]) return std::nullopt;
    ++p;
  }
  const std::string_view name = text.substr(name_begin, name_end - name_begin);
  if (!is_credential_name(name)) return std::nullopt;
  p = skip_blanks(text, p);
  if (p >= text.size() || (text[p] != '=' && text[p] != ':')) return std::nullopt;
  const bool after_equals = text[p] == '=';
  if (!after_equals && text.substr(p, 3) == "://") return std::nullopt;
  const std::size_t v = skip_blanks(text, p + 1);
  if (v >= text.size()) return std::nullopt;
  if (is_quote(text[v])) {
    const std::size_t close = search.find(text.substr(v, 1), v + 1);
    if (close == npos || close == v + 1) return std::nullopt;
    return FoundValue{name, v + 1, close, close, after_equals, true};
  }
  // After "=" a value runs as a query's or a form's does (to "&", "#" or what ends a URL), so that
  // the URL rules read it the same; after ":" it ends at punctuation too.
  static constexpr std::string_view kPairValueEnds = " \t\r\n\"'<>`&#";
  static constexpr std::string_view kValueEnds = " \t\r\n&;,<>\"'`)}]";
  const std::size_t end = std::min(text.find_first_of(after_equals ? kPairValueEnds : kValueEnds, v), text.size());
  if (end == v) return std::nullopt;
  return FoundValue{name, v, end, end, after_equals, false};
}

// "Bearer x" and "Basic x": where the credential after the scheme begins and ends.
std::optional<std::pair<std::size_t, std::size_t>> authorization_credential_at(std::string_view text, std::size_t at) {
  std::size_t scheme = 0;
  bool is_basic = false;
  if (ascii_iequals(text.substr(at, 6), "bearer")) {
    scheme = 6;
  } else if (ascii_iequals(text.substr(at, 5), "basic")) {
    scheme = 5;
    is_basic = true;
  } else {
    return std::nullopt;
  }
  const std::size_t begin = skip_blanks(text, at + scheme);
  if (begin == at + scheme) return std::nullopt;
  // token68: letters, digits and "-._~+/", then "=" padding.
  std::size_t end = begin;
  while (end < text.size() && (is_ascii_alnum(text[end]) || std::string_view("-._~+/").find(text[end]) != npos)) ++end;
  while (end < text.size() && text[end] == '=') ++end;
  // A token that runs on into a word, an escape or a pair is not one.
  if (end == begin || (end < text.size() && (is_ascii_alnum(text[end]) || text[end] == '%' || text[end] == '&'))) {
    return std::nullopt;
  }
  const std::string_view token = text.substr(begin, end - begin);
  if (is_basic) {
    auto decoded = base64_decode(token, Base64Alphabet::standard, token.ends_with('='));
    if (!decoded || decoded->find(':') == std::string::npos) return std::nullopt;
  } else if (std::ranges::all_of(token, [](char c) { return c >= 'a' && c <= 'z'; })) {
    return std::nullopt;
  }
  return std::pair{begin, end};
}

// The credential name a header line that starts at `at` begins with, and where its value begins
// and ends.
struct HeaderLineValue {
  std::string_view name;
  std::size_t begin;
  std::size_t end;
};

std::optional<HeaderLineValue> header_line_value_at(std::string_view text, std::size_t at) {
  const std::size_t name_begin = skip_blanks(text, at);
  std::size_t name_end = name_begin;
  while (name_end < text.size() && text[name_end] != ':' && is_http_token(text.substr(name_end, 1))) ++name_end;
  if (name_end == name_begin || name_end >= text.size() || text[name_end] != ':') return std::nullopt;
  const std::string_view name = text.substr(name_begin, name_end - name_begin);
  if (text.substr(name_end, 3) == "://" || !is_credential_name(name)) return std::nullopt;
  const std::size_t begin = skip_blanks(text, name_end + 1);
  std::size_t end = std::min(text.find('\n', begin), text.size());
  if (end > begin && text[end - 1] == '\r') --end;
  if (end <= begin) return std::nullopt;
  return HeaderLineValue{name, begin, end};
}

bool is_xml_name_start(char c) { return is_ascii_alpha(c) || c == '_'; }

// Walks a text once, hiding each shape redact_text names but its URLs.
class FreeTextRedactor {
 public:
  FreeTextRedactor(std::string_view text, const Markers& markers, PlainValues plain)
      : text_(text), markers_(markers), out_(markers, plain), search_(text) {}

  Redacted run(std::uint64_t earlier) {
    while (at_ < text_.size()) {
      if ((at_ == 0 || text_[at_ - 1] == '\n') && header_line()) continue;
      if (text_[at_] == '<' && markup()) continue;
      if (credential_elements_ > 0 && element_text()) continue;
      if (starts_word() && (authorization() || name_value())) continue;
      out_.copy(text_[at_++]);
    }
    return out_.take(earlier);
  }

 private:
  bool starts_word() const { return at_ == 0 || !is_name_byte(text_[at_ - 1]); }

  bool header_line() {
    const auto value = header_line_value_at(text_, at_);
    if (!value) return false;
    out_.copy(text_.substr(at_, value->begin - at_));
    out_.replace_value(value->name, text_.substr(value->begin, value->end - value->begin), markers_.plain);
    at_ = value->end;
    return true;
  }

  bool authorization() {
    const auto credential = authorization_credential_at(text_, at_);
    if (!credential) return false;
    out_.copy(text_.substr(at_, credential->first - at_));
    out_.replace(text_.substr(credential->first, credential->second - credential->first), markers_.plain);
    at_ = credential->second;
    return true;
  }

  bool name_value() {
    const auto value = credential_value_at(text_, at_, search_);
    if (!value) return false;
    out_.copy(text_.substr(at_, value->begin - at_));
    out_.replace_value(value->name, text_.substr(value->begin, value->end - value->begin),
                       value->after_equals && !value->quoted ? markers_.escaped : markers_.plain);
    at_ = value->resume;
    return true;
  }

  // A comment, a CDATA section, a processing instruction or a tag at `at_`.
  bool markup() {
    const std::string_view rest = text_.substr(at_);
    if (rest.starts_with("<!--") || rest.starts_with("<?")) {
      const std::string_view close = rest[1] == '!' ? "-->" : "?>";
      const std::size_t close_at = search_.find(close, at_);
      if (close_at == npos) return false;
      const std::size_t end = close_at - at_;
      out_.copy(rest.substr(0, end + close.size()));
      at_ += end + close.size();
      return true;
    }
    if (rest.starts_with("<![CDATA[")) {
      const std::size_t close_at = search_.find("]]>", at_);
      if (close_at == npos) return false;
      const std::size_t end = close_at - at_;
      out_.copy("<![CDATA[");
      const std::string_view content = rest.substr(9, end - 9);
      if (credential_elements_ > 0 && !content.empty()) {
        out_.replace_value(innermost_credential_element(), content, markers_.plain);
      } else {
        out_.copy(content);
      }
      out_.copy("]]>");
      at_ += end + 3;
      return true;
    }
    return tag();
  }

  bool tag() {
    const bool closing = text_.substr(at_, 2) == "</";
    const std::size_t name_begin = at_ + (closing ? 2 : 1);
    if (name_begin >= text_.size() || !is_xml_name_start(text_[name_begin])) return false;
    std::size_t name_end = name_begin;
    while (name_end < text_.size() && (is_name_byte(text_[name_end]) || text_[name_end] == ':')) ++name_end;
    // A tag holds no "<": one that seems to is text.
    const std::size_t end = text_.find_first_of("<>", name_end);
    if (end == npos || text_[end] == '<') return false;
    std::string_view name = text_.substr(name_begin, name_end - name_begin);
    if (const std::size_t colon = name.rfind(':'); colon != npos) name.remove_prefix(colon + 1);
    if (closing) {
      close_element(text_.substr(name_begin, name_end - name_begin));
      out_.copy(text_.substr(at_, end + 1 - at_));
      at_ = end + 1;
      return true;
    }
    out_.copy(text_.substr(at_, name_end - at_));
    attributes(text_.substr(name_end, end - name_end));
    out_.copy('>');
    if (text_[end - 1] != '/') {
      const bool is_credential = is_credential_name(name);
      open_.push_back({text_.substr(name_begin, name_end - name_begin), is_credential});
      if (is_credential) ++credential_elements_;
    }
    at_ = end + 1;
    return true;
  }

  // The attributes of a tag: quoted values of credential names take the XML marker.
  void attributes(std::string_view inside) {
    ClosingSearch search(inside);
    std::size_t i = 0;
    while (i < inside.size()) {
      if ((i == 0 || !is_name_byte(inside[i - 1])) && is_name_byte(inside[i])) {
        if (const auto value = credential_value_at(inside, i, search); value && value->quoted && value->after_equals) {
          out_.copy(inside.substr(i, value->begin - i));
          out_.replace_value(value->name, inside.substr(value->begin, value->end - value->begin), markers_.xml);
          i = value->resume;
          continue;
        }
      }
      out_.copy(inside[i++]);
    }
  }

  // Closes the innermost open element of that name and those opened inside it; a close tag that
  // matches none is left alone.
  void close_element(std::string_view name) {
    const auto match = std::find_if(open_.rbegin(), open_.rend(), [&](const OpenElement& e) { return e.name == name; });
    if (match == open_.rend()) return;
    const auto keep = static_cast<std::size_t>(open_.rend() - match) - 1;
    for (std::size_t i = keep; i < open_.size(); ++i) {
      if (open_[i].is_credential) --credential_elements_;
    }
    open_.resize(keep);
  }

  // The text up to the next "<" inside a credential element, its blanks at either end kept.
  bool element_text() {
    const std::size_t end = std::min(text_.find('<', at_), text_.size());
    const std::string_view segment = text_.substr(at_, end - at_);
    const std::size_t first = segment.find_first_not_of(" \t\r\n");
    if (first == npos) return false;
    const std::size_t last = segment.find_last_not_of(" \t\r\n");
    out_.copy(segment.substr(0, first));
    out_.replace_value(innermost_credential_element(), segment.substr(first, last + 1 - first), markers_.xml);
    out_.copy(segment.substr(last + 1));
    at_ = end;
    return true;
  }

  // Only asked while a credential element is open.
  std::string_view innermost_credential_element() const {
    const auto found = std::find_if(open_.rbegin(), open_.rend(), [](const OpenElement& e) { return e.is_credential; });
    return found == open_.rend() ? std::string_view() : found->name;
  }

  struct OpenElement {
    std::string_view name;
    bool is_credential;
  };

  std::string_view text_;
  const Markers& markers_;
  Output out_;
  ClosingSearch search_;
  std::size_t at_ = 0;
  std::vector<OpenElement> open_;
  std::size_t credential_elements_ = 0;
};

// Every shape but Bearer and Basic needs one of these bytes; most texts hold none and are done.
bool may_hold_credentials(std::string_view text) {
  if (text.find_first_of(":=<?#@") != npos) return true;
  for (std::size_t at = text.find_first_of("bB"); at != npos; at = text.find_first_of("bB", at + 1)) {
    if (ascii_iequals(text.substr(at, 6), "bearer") || ascii_iequals(text.substr(at, 5), "basic")) return true;
  }
  return false;
}

}  // namespace

Redacted redact_urls(std::string_view text, std::string_view escaped_marker) {
  // A URL ends at a blank, a quote or an angle bracket: the ways messages and header values
  // (Link: <...>) set one off.
  static constexpr std::string_view kDelimiters = " \t\r\n\"'<>`";
  Redacted out;
  out.text.reserve(text.size());
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find_first_of(kDelimiters, start), text.size());
    const std::string_view word = text.substr(start, end - start);
    if (word.find_first_of("?#@") != npos) {
      const Redacted redacted = redact_one_url(word, escaped_marker);
      out.text.append(redacted.text);
      out.count += redacted.count;
    } else {
      out.text.append(word);
    }
    if (end < text.size()) out.text.push_back(text[end]);
    start = end + 1;
  }
  return out;
}

Redacted redact_text(std::string_view text, std::string_view marker, PlainValues plain) {
  // A marker one rule writes can end a run another rule reads (a value cut at a "#" that a URL's
  // fragment reads on past, a word that now starts a URL): the rules run again on their own output
  // until it stays as it is. Each pass only turns values into markers, so few passes are needed.
  static constexpr int kMaxPasses = 8;
  Redacted out{std::string(text), 0};
  if (!may_hold_credentials(text)) return out;
  const Markers markers(marker);
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    Redacted urls = redact_urls(out.text, markers.escaped);
    FreeTextRedactor redactor(urls.text, markers, plain);
    Redacted next = redactor.run(urls.count);
    if (next.text == out.text) break;
    out.text = std::move(next.text);
    out.count += next.count;
  }
  return out;
}

}  // namespace vuru::core::credentials
