#include "core/toolbox/regex_dialect.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/toolbox/regex_classes.hpp"
#include "core/toolbox/tool_support.hpp"
#include "core/common/ascii.hpp"

namespace vuru::core::toolbox::detail {
namespace {

constexpr std::string_view kIncompleteEscape = "incomplete escape sequence, reached end of pattern prematurely";
constexpr std::string_view kInvalidHexDigit = "invalid hexadecimal digit";
constexpr std::string_view kEmptyHex = "hexadecimal literal empty";
constexpr std::string_view kNotScalarValue = "hexadecimal literal is not a Unicode scalar value";

// Bytes of the character at `at` by its shape (1 for a byte that starts none): ill-formed bytes are
// left to RE2, which refuses them, and the rewrite steps over them without taking what follows.
std::size_t char_length(std::string_view p, std::size_t at) { return utf8_shape_at(p, at).length; }

// Length of the white-space character at `at`, or 0.
std::size_t white_space_length(std::string_view p, std::size_t at) {
  const auto b = static_cast<unsigned char>(p[at]);
  if (b < 0x80) return (b == ' ' || (b >= '\t' && b <= '\r')) ? 1 : 0;
  std::int32_t i = static_cast<std::int32_t>(at);
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(p.data()), i, static_cast<std::int32_t>(p.size()), c);
  return c >= 0 && u_isUWhiteSpace(c) ? static_cast<std::size_t>(i) - at : 0;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A code-point escape \u... or \U... starting at `at` (the backslash).
struct CodePoint {
  char32_t value = 0;
  std::size_t length = 0;  // source bytes, backslash included
};

Result<CodePoint, PatternFault> read_code_point(std::string_view p, std::size_t at) {
  const auto fault = [&](std::size_t end, std::string_view reason) {
    return PatternFault{{at, std::min(end, p.size()) - at}, std::string(reason)};
  };
  const bool is_braced = at + 2 < p.size() && p[at + 2] == '{';
  std::size_t i = at + (is_braced ? 3 : 2);
  const std::size_t digits_wanted = p[at + 1] == 'u' ? 4 : 8;
  std::uint64_t value = 0;
  std::size_t digits = 0;
  while (true) {
    if (i >= p.size()) return fault(p.size(), kIncompleteEscape);
    const char c = p[i];
    if (is_braced && c == '}') break;
    if (!is_hex_digit(c)) return fault(i + char_length(p, i), kInvalidHexDigit);
    // Beyond eight digits no value is a scalar value; the count only needs to stay put.
    if (digits < 9) value = value * 16 + static_cast<std::uint64_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    ++digits;
    ++i;
    if (!is_braced && digits == digits_wanted) break;
  }
  const std::size_t end = is_braced ? i + 1 : i;
  if (digits == 0) return fault(end, kEmptyHex);
  if (digits > 8 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return fault(end, kNotScalarValue);
  return CodePoint{static_cast<char32_t>(value), end - at};
}

// Length of an escape's argument in braces ("{...}") starting at `at`, or of one character.
std::size_t argument_length(std::string_view p, std::size_t at) {
  if (at >= p.size()) return 0;
  if (p[at] != '{') return char_length(p, at);
  const std::size_t close = p.find('}', at);
  return close == std::string_view::npos ? p.size() - at : close - at + 1;
}

// Length of the argument of "\x" at `at`: a code point in braces, or the two hexadecimal digits
// that RE2 reads (fewer where fewer follow, which RE2 then refuses).
std::size_t hex_argument_length(std::string_view p, std::size_t at) {
  if (at < p.size() && p[at] == '{') return argument_length(p, at);
  std::size_t digits = 0;
  while (digits < 2 && at + digits < p.size() && is_hex_digit(p[at + digits])) ++digits;
  return digits;
}

bool is_octal_digit(char c) { return c >= '0' && c <= '7'; }

// Digits of an octal escape whose first digit is at `at`: "\0" takes up to two more octal digits,
// and so does "\1" to "\7" when one follows (alone, RE2 refuses it as a back-reference).
std::size_t octal_length(std::string_view p, std::size_t at) {
  std::size_t digits = 1;
  while (digits < 3 && at + digits < p.size() && is_octal_digit(p[at + digits])) ++digits;
  return digits;
}

// An inline flag group "(?flags)" or "(?flags:" at `at`.
struct FlagGroup {
  std::string re2_flags;  // the flags RE2 knows, as written, without x and a plain u
  std::optional<bool> extended;  // set when the group names x
  bool is_scoped = false;        // "(?flags:...)"
  std::size_t length = 0;        // "(?" to ")" or ":" inclusive
};

std::optional<FlagGroup> read_flag_group(std::string_view p, std::size_t at) {
  if (!p.substr(at).starts_with("(?")) return std::nullopt;
  std::size_t i = at + 2;
  while (i < p.size() && (p[i] == '-' || (p[i] >= 'a' && p[i] <= 'z') || (p[i] >= 'A' && p[i] <= 'Z'))) ++i;
  if (i >= p.size() || (p[i] != ')' && p[i] != ':') || i == at + 2) return std::nullopt;
  FlagGroup group;
  group.is_scoped = p[i] == ':';
  group.length = i + 1 - at;
  bool is_negated = false;
  bool has_negated_flag = false;
  bool has_dropped_negated_flag = false;
  for (const char c : p.substr(at + 2, i - at - 2)) {
    if (c == '-') {
      is_negated = true;
      group.re2_flags += c;
    } else if (c == 'x') {
      group.extended = !is_negated;
      has_dropped_negated_flag = has_dropped_negated_flag || is_negated;
    } else if (c == 'u' && !is_negated) {
      // Unicode mode is always on.
    } else {
      has_negated_flag = has_negated_flag || is_negated;
      group.re2_flags += c;
    }
  }
  // "(?i-x)" must not become "(?i-)", which RE2 refuses; a "-" that the user left bare stays.
  if (has_dropped_negated_flag && !has_negated_flag && group.re2_flags.ends_with('-')) group.re2_flags.pop_back();
  return group;
}

// Length of a counted repetition "{n}", "{n,}" or "{n,m}" at `at`, or 0 where the brace is literal.
std::size_t repetition_length(std::string_view p, std::size_t at) {
  std::size_t i = at + 1;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < p.size() && p[i] >= '0' && p[i] <= '9') ++i;
    return i > from;
  };
  if (!digits()) return 0;
  if (i < p.size() && p[i] == ',') {
    ++i;
    digits();
  }
  return i < p.size() && p[i] == '}' ? i + 1 - at : 0;
}

bool is_operator(char c) { return c == '|' || c == '*' || c == '+' || c == '?' || c == '^' || c == '$'; }

// The marks of the marked layout (match_walk.hpp): a word character stands between "y" and "x",
// a line feed between two line feeds, any other character between 0x02 and 0x01.
constexpr std::string_view kLeadMarks = "[y\\x02\\n]";
constexpr std::string_view kTrailMarks = "[x\\x01\\n]";

class Rewriter {
 public:
  Rewriter(std::string_view pattern, Re2Pattern& out, TextLayout layout)
      : p_(pattern), out_(out), is_marked_(layout == TextLayout::marked) {}

  Result<void, PatternFault> run() {
    while (i_ < p_.size()) {
      const char c = p_[i_];
      if (c == '\\') {
        if (auto escaped = escape(); !escaped) return std::move(escaped).error();
      } else if (in_class_) {
        class_member();
      } else if (is_extended_ && white_space_length(p_, i_) > 0) {
        i_ += white_space_length(p_, i_);
      } else if (is_extended_ && c == '#') {
        const std::size_t line_end = p_.find('\n', i_);
        i_ = line_end == std::string_view::npos ? p_.size() : line_end + 1;
      } else if (c == '(') {
        open_group();
      } else if (c == ')') {
        if (!enclosing_extended_.empty()) {
          is_extended_ = enclosing_extended_.back();
          enclosing_extended_.pop_back();
        }
        copy(1);
      } else if (c == '[') {
        open_class();
      } else if (is_operator(c)) {
        copy(1);
      } else if (c == '{' && repetition_length(p_, i_) > 0) {
        copy(repetition_length(p_, i_));
      } else {
        atom(char_length(p_, i_));
      }
    }
    return {};
  }

 private:
  void copy(std::size_t length) {
    out_.append(p_.substr(i_, length), i_, i_ + length);
    i_ += length;
  }
  void emit(std::string_view rewritten, std::size_t length) {
    out_.append(rewritten, i_, i_ + length);
    i_ += length;
  }
  // A piece that takes one character of the text, with its marks in the marked layout.
  void open_atom() {
    if (is_marked_) out_.append("(?:" + std::string(kLeadMarks), i_, i_);
  }
  void close_atom() {
    if (is_marked_) out_.append(std::string(kTrailMarks) + ")", i_, i_);
  }
  void atom(std::size_t length) {
    open_atom();
    copy(length);
    close_atom();
  }
  void atom(std::string_view rewritten, std::size_t length) {
    open_atom();
    emit(rewritten, length);
    close_atom();
  }
  // A piece of a bracketed class, or outside brackets one that takes a character.
  void piece(std::size_t length) {
    if (in_class_) {
      copy(length);
    } else {
      atom(length);
    }
  }
  void piece(std::string_view rewritten, std::size_t length) {
    if (in_class_) {
      emit(rewritten, length);
    } else {
      atom(rewritten, length);
    }
  }
  // Outside brackets in the marked layout, every character of "\Q...\E" on its own.
  void literal_atoms() {
    const std::size_t close = p_.find("\\E", i_ + 2);
    const std::size_t text_end = close == std::string_view::npos ? p_.size() : close;
    i_ += 2;
    while (i_ < text_end) {
      const std::size_t length = char_length(p_, i_);
      const auto first = static_cast<unsigned char>(p_[i_]);
      const bool is_plain = first >= 0x80 || is_ascii_alnum(static_cast<char>(first));
      atom((is_plain ? "" : "\\") + std::string(p_.substr(i_, length)), length);
    }
    if (close != std::string_view::npos) i_ += 2;
  }

  Result<void, PatternFault> escape() {
    if (i_ + 1 >= p_.size()) {
      copy(1);  // RE2 reports the trailing backslash
      return {};
    }
    const char e = p_[i_ + 1];
    if (auto replaced = unicode_perl_class(e, in_class_)) {
      piece(*replaced, 2);
    } else if (e == 'u' || e == 'U') {
      auto code_point = read_code_point(p_, i_);
      if (!code_point) return std::move(code_point).error();
      piece(code_point_escape(code_point->value), code_point->length);
    } else if (e == 'p' || e == 'P') {
      piece(2 + argument_length(p_, i_ + 2));
    } else if (e == 'x') {
      piece(2 + hex_argument_length(p_, i_ + 2));
    } else if (is_octal_digit(e)) {
      piece(1 + octal_length(p_, i_ + 1));
    } else if (e == 'Q') {
      // Literal text up to "\E" (or the end) is copied untouched; outside brackets in the marked
      // layout a character at a time.
      if (is_marked_ && !in_class_) {
        literal_atoms();
      } else {
        copy(literal_end() - i_);
      }
    } else if (!in_class_ && (e == 'b' || e == 'B' || e == 'A' || e == 'z')) {
      if (e == 'b' || e == 'B') out_.set_has_word_boundary();
      copy(2);
    } else {
      piece(1 + char_length(p_, i_ + 1));
    }
    return {};
  }

  // Where "\Q" at i_ ends: after its "\E", or at the end of the pattern.
  std::size_t literal_end() const {
    const std::size_t end = p_.find("\\E", i_ + 2);
    return end == std::string_view::npos ? p_.size() : end + 2;
  }

  static std::string code_point_escape(char32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "\\x{%X}", static_cast<unsigned>(value));
    return buffer;
  }

  void open_group() {
    enclosing_extended_.push_back(is_extended_);
    const auto flags = read_flag_group(p_, i_);
    if (!flags) {
      // "(", or a group opener such as "(?:", "(?P<name>" or "(?<name>", copied whole.
      const std::size_t close = p_.substr(i_).starts_with("(?") ? p_.find_first_of(":>)", i_ + 2) : std::string_view::npos;
      copy(close == std::string_view::npos ? 1 : close + 1 - i_);
      return;
    }
    if (flags->is_scoped) {
      emit("(?" + flags->re2_flags + ":", flags->length);
    } else {
      // The flags hold to the end of the enclosing group: this one closes at once.
      enclosing_extended_.pop_back();
      emit(flags->re2_flags.empty() ? std::string() : "(?" + flags->re2_flags + ")", flags->length);
    }
    if (flags->extended) is_extended_ = *flags->extended;
  }

  void open_class() {
    in_class_ = true;
    open_atom();
    copy(1);
    if (i_ < p_.size() && p_[i_] == '^') copy(1);
    if (i_ < p_.size() && p_[i_] == ']') copy(1);  // a leading "]" is literal
  }

  void class_member() {
    if (p_.substr(i_).starts_with("[:")) {
      // A POSIX class such as [:alpha:] keeps its own brackets.
      const std::size_t close = p_.find(":]", i_ + 2);
      if (close != std::string_view::npos) {
        copy(close + 2 - i_);
        return;
      }
    }
    if (p_[i_] != ']') {
      copy(char_length(p_, i_));
      return;
    }
    in_class_ = false;
    copy(1);
    close_atom();
  }

  std::string_view p_;
  Re2Pattern& out_;
  bool is_marked_ = false;
  std::size_t i_ = 0;
  bool in_class_ = false;
  bool is_extended_ = false;
  std::vector<bool> enclosing_extended_;  // per open group: the mode outside it
};

}  // namespace

void Re2Pattern::append(std::string_view rewritten, std::size_t source_begin, std::size_t source_end) {
  text_.append(rewritten);
  source_begin_.insert(source_begin_.end(), rewritten.size(), static_cast<std::uint32_t>(source_begin));
  source_end_.insert(source_end_.end(), rewritten.size(), static_cast<std::uint32_t>(source_end));
}

std::vector<Re2Pattern::Occurrence> Re2Pattern::occurrences_of(std::string_view fragment) const {
  std::vector<Occurrence> found;
  if (fragment.empty()) return found;
  const auto same_piece = [this](std::size_t a, std::size_t b) {
    return source_begin_[a] == source_begin_[b] && source_end_[a] == source_end_[b];
  };
  for (std::size_t at = text_.find(fragment); at != std::string::npos; at = text_.find(fragment, at + 1)) {
    if (at > 0 && same_piece(at, at - 1)) continue;
    const std::size_t last = at + fragment.size() - 1;
    std::size_t piece_end = last + 1;
    while (piece_end < text_.size() && same_piece(piece_end, last)) ++piece_end;
    const std::size_t begin = source_begin_[at];
    const std::size_t end = source_end_[last];
    found.push_back({SourceSpan{begin, end > begin ? end - begin : 0}, piece_end});
  }
  return found;
}

Result<Re2Pattern, PatternFault> to_re2_pattern(std::string_view pattern, std::string_view prefix, TextLayout layout) {
  Re2Pattern out;
  out.append(prefix, 0, 0);
  Rewriter rewriter{pattern, out, layout};
  if (auto done = rewriter.run(); !done) return std::move(done).error();
  return out;
}

}  // namespace vuru::core::toolbox::detail
