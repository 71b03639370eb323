#include "core/credentials/text.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/common/ascii.hpp"
#include "core/common/base64.hpp"
#include "core/common/http_token.hpp"
#include "core/common/markup.hpp"
#include "core/credentials/names.hpp"
#include "core/credentials/shapes.hpp"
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


bool is_host_byte(char c) { return is_ascii_alnum(c) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']'; }

// The secret of a URL's user part: the password of "scheme://user:password@host...", which may
// hold "/", "?" or "#" (written unescaped, the "@" before a host still ends it), or a user part
// without a password that is a token by its form ("https://ghp_...@host/").
std::optional<std::pair<std::size_t, std::size_t>> user_secret(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == npos || scheme_end == 0) return std::nullopt;
  const std::size_t authority = scheme_end + 3;
  const std::size_t authority_end = std::min(url.find_first_of("/?#", authority), url.size());
  std::size_t at = url.substr(0, authority_end).rfind('@');
  if (at == npos || at < authority) {
    // An "@" further on ends the user part only when a host follows it and a password ran into it.
    at = url.find('@', authority_end);
    const std::size_t colon = url.substr(0, authority_end).find(':', authority);
    if (at == npos || colon == npos) return std::nullopt;
    const std::size_t host_end = std::min(url.find_first_of("/?#", at + 1), url.size());
    const std::string_view host = url.substr(at + 1, host_end - at - 1);
    const std::string_view before = url.substr(colon + 1, authority_end - colon - 1);
    // "host:8080/@me" is a port and a path.
    const bool is_port = !before.empty() && std::ranges::all_of(before, is_ascii_digit);
    if (host.empty() || is_port || !std::ranges::all_of(host, is_host_byte) ||
        url.substr(authority, at - authority).find("://") != npos) {
      return std::nullopt;
    }
  }
  const std::size_t colon = url.substr(0, at).find(':', authority);
  if (colon == npos) {
    if (!is_token_user(url.substr(authority, at - authority))) return std::nullopt;
    return std::pair{authority, at};
  }
  if (colon + 1 == at) {
    // "key:@host": the user part alone is the secret when it is a token.
    if (!is_token_user(url.substr(authority, colon - authority))) return std::nullopt;
    return std::pair{authority, colon};
  }
  return std::pair{colon + 1, at};
}

// A chat service's webhook URL, whose path is its secret: where the secret part of the path begins.
std::optional<std::size_t> webhook_secret_at(std::string_view url) {
  static constexpr std::string_view kHooks[] = {"://hooks.slack.com/services/", "://discord.com/api/webhooks/",
                                                "://discordapp.com/api/webhooks/", "://outlook.office.com/webhook/"};
  for (std::string_view hook : kHooks) {
    const std::size_t at = url.find(hook);
    if (at != npos && at + hook.size() < url.size()) return at + hook.size();
  }
  return std::nullopt;
}

// One URL, absolute or relative: its user part's password, then its query and fragment pairs.
Redacted redact_one_url(std::string_view url, std::string_view escaped_marker, PlainValues plain) {
  Redacted out;
  std::size_t from = 0;
  if (const auto hook = webhook_secret_at(url)) {
    const std::size_t end = std::min(url.find_first_of("?#", *hook), url.size());
    out.text.append(url.substr(0, *hook)).append(escaped_marker);
    if (url.substr(*hook, end - *hook) != escaped_marker) ++out.count;
    from = end;
  } else if (const auto password = user_secret(url)) {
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
    Redacted query = redact_pairs(url.substr(mark + 1, hash - mark - 1), escaped_marker, plain);
    out.text.append(query.text);
    out.count += query.count;
  }
  if (hash < url.size()) {
    const std::string_view fragment = url.substr(hash + 1);
    const std::size_t inner = fragment.find('?');
    const std::size_t pairs_at = inner == npos ? 0 : inner + 1;
    Redacted pairs = redact_pairs(fragment.substr(pairs_at), escaped_marker, plain);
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

// The closing quote of a value opened at `open`: a quote after a backslash ("a\"b") or doubled
// ('a''b', "a""b") is inside the value.
std::size_t closing_quote(std::string_view text, std::size_t open, ClosingSearch& search) {
  const std::string_view quote = text.substr(open, 1);
  std::size_t from = open + 1;
  while (true) {
    const std::size_t close = search.find(quote, from);
    if (close == npos) return npos;
    std::size_t backslashes = 0;
    while (close - backslashes > open + 1 && text[close - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 1) {
      from = close + 1;
    } else if (close + 1 < text.size() && text[close + 1] == quote[0] && close > open + 1) {
      from = close + 2;
    } else {
      return close;
    }
  }
}

bool is_scheme_word(std::string_view value) {
  return ascii_iequals(value, "basic") || ascii_iequals(value, "bearer") || ascii_iequals(value, "digest") ||
         ascii_iequals(value, "token");
}

// A credential name at `at` (bare, or in quotes) followed by "=" or ":" and a value. A ":" that
// starts "://" is a scheme's, not a separator. After "=" a pair's names count too ("key=..."),
// unless `pair_names` is off (an XML attribute).
std::optional<FoundValue> credential_value_at(std::string_view text, std::size_t at, ClosingSearch& search,
                                              bool pair_names = true) {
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
  p = skip_blanks(text, p);
  if (p >= text.size() || (text[p] != '=' && text[p] != ':')) return std::nullopt;
  const bool after_equals = text[p] == '=';
  if (!(after_equals && pair_names ? is_pair_credential_name(name) : is_credential_name(name))) return std::nullopt;
  if (!after_equals && text.substr(p, 3) == "://") return std::nullopt;
  const std::size_t v = skip_blanks(text, p + 1);
  if (v >= text.size()) return std::nullopt;
  if (is_quote(text[v])) {
    const std::size_t close = closing_quote(text, v, search);
    if (close == npos || close == v + 1) return std::nullopt;
    return FoundValue{name, v + 1, close, close, after_equals, true};
  }
  // A cookie's pairs ("a=1; sid=2") run to the end of the line or of the quoted argument.
  if (reduced_name(name).find("cookie") != std::string::npos) {
    const std::size_t end = std::min(text.find_first_of("\r\n\"'`", v), text.size());
    if (end == v) return std::nullopt;
    return FoundValue{name, v, end, end, false, false};
  }
  // After "=" a value runs as a query's or a form's does (to "&", "#" or what ends a URL), so that
  // the URL rules read it the same; after ":" it ends at punctuation too.
  // A connection string's pairs end at ";".
  static constexpr std::string_view kPairValueEnds = " \t\r\n\"'<>`&#;";
  static constexpr std::string_view kValueEnds = " \t\r\n&;,<>\"'`)}]";
  const std::size_t end = std::min(text.find_first_of(after_equals ? kPairValueEnds : kValueEnds, v), text.size());
  if (end == v) return std::nullopt;
  // "auth = basic dXNl...": the scheme stays, the credential after it is the value.
  if (is_scheme_word(text.substr(v, end - v))) {
    const std::size_t credential = skip_blanks(text, end);
    if (credential > end && credential < text.size()) {
      // The credential runs to a blank or a quote (a marker written there is kept as it is).
      const std::size_t credential_end = std::min(text.find_first_of(" \t\r\n\"'`", credential), text.size());
      if (credential_end > credential) return FoundValue{name, credential, credential_end, credential_end, false, false};
    }
  }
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
      if (text_[at_] == '-' && key_block()) continue;
      if (starts_word() && (authorization() || name_value() || command_option() || form_data_field() || bare_secret())) {
        continue;
      }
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

  // The content of a private-key block, its blanks at either end kept.
  bool key_block() {
    const auto block = private_key_block_at(text_, at_);
    if (!block) return false;
    const std::string_view content = text_.substr(block->begin, block->end - block->begin);
    const std::size_t first = content.find_first_not_of(" \t\r\n");
    out_.copy(text_.substr(at_, block->begin - at_));
    if (first != npos) {
      const std::size_t last = content.find_last_not_of(" \t\r\n");
      out_.copy(content.substr(0, first));
      out_.replace(content.substr(first, last + 1 - first), markers_.plain);
      out_.copy(content.substr(last + 1));
    } else {
      out_.copy(content);
    }
    at_ = block->end;
    return true;
  }

  // A secret known by its form alone.
  bool bare_secret() {
    const auto end = bare_secret_end(text_, at_);
    if (!end) return false;
    out_.replace(text_.substr(at_, *end - at_), markers_.plain);
    at_ = *end;
    return true;
  }

  // The words seen on the current line before `at_`, read once however often this is asked, so
  // that a long line of many options is read in linear time.
  enum LineWord : unsigned { kMysql = 1, kSshpass = 2, kFormData = 4 };
  unsigned line_words() {
    static constexpr std::pair<std::string_view, LineWord> kWords[] = {
        {"mysql", kMysql}, {"mariadb", kMysql}, {"sshpass", kSshpass}, {"form-data", kFormData}};
    for (; line_read_ < at_; ++line_read_) {
      if (text_[line_read_] == '\n') {
        line_words_ = 0;
        continue;
      }
      // A word counts once it ends before `at_`; one that may still end after it is read again.
      bool open_word = false;
      for (const auto& [word, flag] : kWords) {
        if (line_read_ + word.size() <= at_) {
          if (text_.substr(line_read_, word.size()) == word) line_words_ |= flag;
        } else if (word.starts_with(text_.substr(line_read_, at_ - line_read_))) {
          open_word = true;
        }
      }
      if (open_word) break;
    }
    return line_words_;
  }

  // The argument after an option at `from` (blanks, then a quoted or a bare word): its [begin,
  // end) and where the text goes on.
  std::optional<FoundValue> option_argument(std::size_t from, std::string_view option) {
    const std::size_t v = skip_blanks(text_, from);
    if (v == from || v >= text_.size()) return std::nullopt;
    if (is_quote(text_[v])) {
      const std::size_t close = text_.find(text_[v], v + 1);
      if (close == npos || close == v + 1) return std::nullopt;
      return FoundValue{option, v + 1, close, close, false, true};
    }
    const std::size_t end = std::min(text_.find_first_of(" \t\r\n", v), text_.size());
    return FoundValue{option, v, end, end, false, false};
  }

  // A command's credential options: curl's cookies ("-b 'a=1; sid=2'") and user ("-u user:pw",
  // "-u key:"), sshpass's "-p pw" and mysql's "-ppw".
  bool command_option() {
    if (text_[at_] != '-') return false;
    std::size_t end = at_;
    while (end < text_.size() && is_name_byte(text_[end])) ++end;
    const std::string_view option = text_.substr(at_, end - at_);
    const bool cookie = option == "-b" || option == "--cookie";
    const bool user = option == "-u" || option == "--user" || option == "--proxy-user";
    if (!cookie && !user && !option.starts_with("-p")) return false;
    const unsigned line = line_words();
    if (option.size() > 2 && option.starts_with("-p") && option[2] != '-' && (line & kMysql) != 0) {
      out_.copy("-p");
      out_.replace(option.substr(2), markers_.plain);
      at_ = end;
      return true;
    }
    const bool password = option == "-p" && (line & kSshpass) != 0;
    if (!cookie && !user && !password) return false;
    const auto argument = option_argument(end, option);
    if (!argument) return false;
    std::string_view value = text_.substr(argument->begin, argument->end - argument->begin);
    std::size_t begin = argument->begin;
    if (cookie && value.find('=') == npos) return false;  // a cookie file's name
    if (user) {
      const std::size_t colon = value.find(':');
      if (colon == npos) return false;
      if (colon + 1 < value.size()) {
        begin += colon + 1;
      } else {
        value = value.substr(0, colon);  // "key:": a key with no password
      }
      value = text_.substr(begin, begin == argument->begin ? value.size() : argument->end - begin);
    }
    out_.copy(text_.substr(at_, begin - at_));
    out_.replace(value, markers_.plain);
    at_ = begin + value.size();
    return true;
  }

  // A multipart field with a credential name ("form-data; name=\"password\""): its value, the
  // lines after the blank line up to the next boundary.
  bool form_data_field() {
    if (text_.substr(at_, 5) != "name=" || (line_words() & kFormData) == 0) return false;
    const auto value = credential_value_at(text_, at_, search_);
    if (value) return false;  // a value that is itself a credential's is read as one
    const std::size_t open = at_ + 5;
    if (open >= text_.size() || !is_quote(text_[open])) return false;
    const std::size_t close = text_.find(text_[open], open + 1);
    if (close == npos || !is_credential_name(text_.substr(open + 1, close - open - 1))) return false;
    std::size_t blank = text_.find("\n\r\n", close);
    std::size_t skip = 3;
    if (const std::size_t bare = text_.find("\n\n", close); bare != npos && (blank == npos || bare < blank)) {
      blank = bare;
      skip = 2;
    }
    if (blank == npos) return false;
    const std::size_t begin = blank + skip;
    std::size_t end = std::min(text_.find("\n--", begin), text_.size());
    if (end > begin && text_[end - 1] == '\r') --end;
    if (end <= begin) return false;
    out_.copy(text_.substr(at_, begin - at_));
    out_.replace_value(text_.substr(open + 1, close - open - 1), text_.substr(begin, end - begin), markers_.plain);
    at_ = end;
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
  // A "value" attribute beside a "key" or "name" that names a credential (<add key="ApiKey"
  // value="..."/>) is a credential's value.
  static std::optional<std::string_view> named_by_attribute(std::string_view inside) {
    for (std::string_view attribute : {"key=", "name="}) {
      const std::size_t at = inside.find(attribute);
      if (at == npos || (at > 0 && is_name_byte(inside[at - 1]))) continue;
      const std::size_t open = at + attribute.size();
      if (open >= inside.size() || !is_quote(inside[open])) continue;
      const std::size_t close = inside.find(inside[open], open + 1);
      if (close == npos) continue;
      const std::string_view name = inside.substr(open + 1, close - open - 1);
      if (is_credential_name(name)) return name;
    }
    return std::nullopt;
  }

  void attributes(std::string_view inside) {
    ClosingSearch search(inside);
    const std::optional<std::string_view> named = named_by_attribute(inside);
    std::size_t i = 0;
    while (i < inside.size()) {
      if ((i == 0 || !is_name_byte(inside[i - 1])) && is_name_byte(inside[i])) {
        if (const auto value = credential_value_at(inside, i, search, false);
            value && value->quoted && value->after_equals) {
          out_.copy(inside.substr(i, value->begin - i));
          out_.replace_value(value->name, inside.substr(value->begin, value->end - value->begin), markers_.xml);
          i = value->resume;
          continue;
        }
        if (named && inside.substr(i, 6) == "value=" && i + 6 < inside.size() && is_quote(inside[i + 6])) {
          const std::size_t close = inside.find(inside[i + 6], i + 7);
          if (close != npos && close > i + 7) {
            out_.copy(inside.substr(i, 7));
            out_.replace_value(*named, inside.substr(i + 7, close - i - 7), markers_.xml);
            i = close;
            continue;
          }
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
  std::size_t line_read_ = 0;
  unsigned line_words_ = 0;
};

// Every shape but Bearer, Basic and the bare secrets needs one of these bytes, and every bare
// secret is a run of 16 token bytes or more; most texts hold neither and are done.
bool may_hold_credentials(std::string_view text) {
  if (text.find_first_of(":=<?#@") != npos) return true;
  // A command's option ("-p pw") or a key block's "-----BEGIN".
  if (text.starts_with('-') || text.find(" -") != npos || text.find("\t-") != npos || text.find("\n-") != npos) {
    return true;
  }
  std::size_t run = 0;
  for (const char c : text) {
    run = is_ascii_alnum(c) || c == '_' || c == '-' || c == '.' ? run + 1 : 0;
    if (run >= 16) return true;
  }
  for (std::size_t at = text.find_first_of("bB"); at != npos; at = text.find_first_of("bB", at + 1)) {
    if (ascii_iequals(text.substr(at, 6), "bearer") || ascii_iequals(text.substr(at, 5), "basic")) return true;
  }
  return false;
}

}  // namespace

Redacted redact_urls(std::string_view text, std::string_view escaped_marker, PlainValues plain) {
  // A URL ends at a blank, a quote or an angle bracket: the ways messages and header values
  // (Link: <...>) set one off.
  static constexpr std::string_view kDelimiters = " \t\r\n\"'<>`";
  Redacted out;
  out.text.reserve(text.size());
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find_first_of(kDelimiters, start), text.size());
    const std::string_view word = text.substr(start, end - start);
    if (word.find_first_of("?#@") != npos || webhook_secret_at(word)) {
      const Redacted redacted = redact_one_url(word, escaped_marker, plain);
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
    Redacted urls = redact_urls(out.text, markers.escaped, plain);
    FreeTextRedactor redactor(urls.text, markers, plain);
    Redacted next = redactor.run(urls.count);
    if (next.text == out.text) break;
    out.text = std::move(next.text);
    out.count += next.count;
  }
  return out;
}

}  // namespace vuru::core::credentials
