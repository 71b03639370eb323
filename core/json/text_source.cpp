/*
 * Parses JSON text on demand with one cursor, index_, that only moves forward. A read first calls
 * value_start, which takes the colon that next_key left behind, then looks at the next byte and
 * consumes the value. The container calls share first_, which tells whether a comma is due, and
 * remaining_depth_, which bounds the nesting; the end calls set both back for the enclosing
 * container. Parsed strings are views of text_ or of scratch_, so the next string parsed can
 * overwrite them. After the last value, finish refuses anything but whitespace.
 */
#include "core/json/text_source.hpp"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

#include "core/common/text.hpp"
#include "core/common/utf8.hpp"
#include "core/json/messages.hpp"

namespace vuru::core::json {
namespace {

// These are bare messages; error_at adds the position. The EOF texts name what was open when the
// input stopped, as the list is for "[1".
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
constexpr std::string_view kControlCharacter = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kEndOfHexEscape = "unexpected end of hex escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

bool is_whitespace(char c) noexcept { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
// Takes an int so that the -1 of peek_byte can be passed; it counts as no digit.
bool is_digit(int c) noexcept { return c >= '0' && c <= '9'; }

// Whether a number literal whose conversion left the double range lies above it (rather than
// below): its decimal magnitude, significant integer digits plus exponent, is positive.
bool overflows(std::string_view literal) {
  // 1e400 gives 1 + 400 = 401, so it lies above; 0.001e-400 gives -2 - 400 = -402, so below. The
  // literal must have passed the grammar of parse_number, since the byte after the "e" is read
  // without a bounds check.
  std::size_t i = literal.front() == '-' ? 1 : 0;
  long magnitude = 0;
  bool significant = false;
  for (; i < literal.size() && is_digit(literal[i]); ++i) {
    significant = significant || literal[i] != '0';
    if (significant) ++magnitude;
  }
  if (i < literal.size() && literal[i] == '.') {
    // Zeros directly behind the point lower the magnitude while no significant digit has been
    // seen; later fraction digits do not change it.
    for (++i; i < literal.size() && is_digit(literal[i]); ++i) {
      if (significant) break;
      if (literal[i] != '0') significant = true;
      else --magnitude;
    }
    while (i < literal.size() && is_digit(literal[i])) ++i;
  }
  if (i < literal.size() && (literal[i] == 'e' || literal[i] == 'E')) {
    ++i;
    const bool negative = literal[i] == '-';
    if (literal[i] == '+' || literal[i] == '-') ++i;
    long exponent = 0;
    // The cap keeps a long run of exponent digits from overflowing the long.
    for (; i < literal.size() && is_digit(literal[i]); ++i) exponent = std::min(exponent * 10 + (literal[i] - '0'), 100'000L);
    magnitude += negative ? -exponent : exponent;
  }
  return magnitude > 0;
}

}  // namespace

// ---- positions and errors ----

Error TextSource::error_at(std::size_t index, std::string message) const {
  const std::string_view before = text_.substr(0, index);
  const std::size_t newline = before.rfind('\n');
  const std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
  const auto line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.begin() + line_start, '\n'));
  return Error{std::move(message), line, index - line_start};
}

Error TextSource::error(std::string message) const { return error_at(index_, std::move(message)); }

// For errors about a byte that was peeked at but not consumed: counting it in gives the column it
// would have had after consuming it. At the end of the input the position stays at the size of the
// text.
Error TextSource::peek_error(std::string message) const {
  return error_at(std::min(text_.size(), index_ + 1), std::move(message));
}

Error TextSource::fix_position(Error e) const {
  // The first position given is kept, so outer readers, whose cursor has moved on, do not replace
  // it.
  if (e.has_position()) return e;
  const Error at = error_at(index_, {});
  e.line = at.line;
  e.column = at.column;
  return e;
}

// Leaves index_ on the byte it returns, so repeated calls agree. The cast to unsigned char keeps a
// 0xFF byte from looking like the -1 that marks the end.
int TextSource::peek_byte() {
  while (index_ < text_.size() && is_whitespace(text_[index_])) ++index_;
  return index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : -1;
}

Result<void, Error> TextSource::finish() {
  if (peek_byte() != -1) return peek_error(std::string(kTrailingCharacters));
  return {};
}

// ---- tokens ----

Result<void, Error> TextSource::value_start() {
  // Once the colon is taken, another call does nothing, so peek_kind can be followed by a read of
  // the same value.
  if (!colon_pending_) return {};
  colon_pending_ = false;
  return take_colon();
}

Result<void, Error> TextSource::take_colon() {
  const int c = peek_byte();
  if (c == ':') {
    ++index_;
    return {};
  }
  if (c == -1) return peek_error(std::string(kEofObject));
  return peek_error(std::string(kExpectedColon));
}

// Needs index_ on the opening bracket. With remaining_depth_ at 3, two containers can nest and the
// third fails, because the count may not reach 0.
Result<void, Error> TextSource::enter_container() {
  // The check comes before the bracket is consumed, so the error points at it.
  if (--remaining_depth_ == 0) return peek_error(std::string(kRecursionLimit));
  ++index_;
  return {};
}

// Needs index_ on the closing bracket, and gives back the level that enter_container took.
void TextSource::leave_container() {
  ++index_;
  ++remaining_depth_;
}

// Moves up to the next item but leaves the item, or the closing bracket, unread. For "[1,2]" the
// first call clears first at the 1, the second eats the comma, and the third sees the bracket and
// gives false.
Result<bool, Error> TextSource::next_item(bool& first, char close, std::string_view eof_inside,
                                          std::string_view expected_separator) {
  int c = peek_byte();
  if (c == close) return false;
  if (c == ',' && !first) {
    ++index_;
    c = peek_byte();
  } else if (c == -1) {
    return peek_error(std::string(eof_inside));
  } else if (first) {
    // A leading comma, as in "[,1]", also takes this branch and is refused by whatever reads the
    // item.
    first = false;
  } else {
    return peek_error(std::string(expected_separator));
  }
  // The closing bracket can be seen here only after a comma, since without one the function has
  // returned above.
  if (c == close) return peek_error(std::string(kTrailingComma));
  if (c == -1) return peek_error(std::string(kEofValue));
  return true;
}

// Consumes the opening quote as well, because parse_string starts at the first byte inside the
// quotes.
Result<bool, Error> TextSource::next_member_start(bool& first) {
  VURU_TRY(more, next_item(first, '}', kEofObject, kExpectedObjectCommaOrEnd));
  if (!more) return false;
  if (peek_byte() != '"') return peek_error(std::string(kKeyMustBeString));
  ++index_;
  return true;
}

// The caller has consumed the first letter. What follows the word is not examined: "nullx" passes
// here, and the x is left for the next check of a separator or the end.
Result<void, Error> TextSource::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (index_ >= text_.size()) return error(std::string(kEofValue));
    // Advancing before the comparison puts the position behind the wrong byte.
    if (text_[index_++] != expected) return error(std::string(kExpectedIdent));
  }
  return {};
}

Result<Number, Error> TextSource::parse_number(bool positive) {
  // For a negative number the caller has consumed the "-"; stepping back over it puts the sign
  // into the literal that from_chars converts.
  const std::size_t start = positive ? index_ : index_ - 1;
  if (index_ >= text_.size()) return error(std::string(kEofValue));
  const char lead = text_[index_++];
  std::uint64_t significand = 0;
  bool is_float = false;
  if (lead == '0') {
    // A leading zero must be the whole integer part, so 01 is invalid while 0 and 0.1 pass.
    if (index_ < text_.size() && is_digit(text_[index_])) return peek_error(std::string(kInvalidNumber));
  } else if (lead >= '1' && lead <= '9') {
    significand = static_cast<std::uint64_t>(lead - '0');
    // The limit is tested before multiplying, so the product cannot wrap. In 18446744073709551616
    // the last digit 6 follows 1844674407370955161 and exceeds the 5 that would still fit, so the
    // literal becomes floating point; digits after that are stepped over, and the value comes from
    // the text.
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    while (index_ < text_.size() && is_digit(text_[index_])) {
      const auto digit = static_cast<std::uint64_t>(text_[index_] - '0');
      // Beyond u64 the literal is read as floating point.
      if (!is_float && (significand > kMax / 10 || (significand == kMax / 10 && digit > kMax % 10))) is_float = true;
      if (!is_float) significand = significand * 10 + digit;
      ++index_;
    }
  } else {
    return error(std::string(kInvalidNumber));
  }

  if (index_ < text_.size() && text_[index_] == '.') {
    is_float = true;
    ++index_;
    std::size_t digits = 0;
    while (index_ < text_.size() && is_digit(text_[index_])) ++index_, ++digits;
    if (digits == 0) {
      // "1.x" is an invalid number, while "1." is an input that ended too early.
      if (index_ < text_.size()) return peek_error(std::string(kInvalidNumber));
      return peek_error(std::string(kEofValue));
    }
  }
  if (index_ < text_.size() && (text_[index_] == 'e' || text_[index_] == 'E')) {
    is_float = true;
    ++index_;
    if (index_ < text_.size() && (text_[index_] == '+' || text_[index_] == '-')) ++index_;
    if (index_ >= text_.size()) return error(std::string(kEofValue));
    if (!is_digit(text_[index_++])) return error(std::string(kInvalidNumber));
    while (index_ < text_.size() && is_digit(text_[index_])) ++index_;
  }

  if (!is_float) {
    if (positive) return Number::of_unsigned(significand);
    // -0 and integers below i64 are floating point.
    constexpr auto kMinMagnitude = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
    // An integer has no negative zero, so the sign can be kept only in a double.
    if (significand == 0) return Number::of_float(-0.0);
    // The negation is done in unsigned arithmetic, which wraps, so the magnitude
    // 9223372036854775808 becomes the lowest i64 without signed overflow.
    if (significand <= kMinMagnitude) return Number::of_signed(static_cast<std::int64_t>(0 - significand));
    return Number::of_float(-static_cast<double>(significand));
  }
  const std::string_view literal = text_.substr(start, index_ - start);
  double value = 0;
  const auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  (void)end;
  // from_chars gives the same error for too large and too small and leaves value unchanged, so
  // overflows has to tell them apart: 1e400 fails, 1e-400 becomes 0 and -1e-400 becomes -0.
  if (ec == std::errc::result_out_of_range) {
    if (overflows(literal)) return error(std::string(kNumberOutOfRange));
    value = positive ? 0.0 : -0.0;
  } else if (std::isinf(value)) {
    return error(std::string(kNumberOutOfRange));
  }
  return Number::of_float(value);
}

Result<std::uint16_t, Error> TextSource::hex_escape() {
  // index_ is behind the "u" here. Fewer than four bytes left counts as an input that ended inside
  // the string, and moving to the end places the error there.
  if (text_.size() - index_ < 4) {
    index_ = text_.size();
    return error(std::string(kEofString));
  }
  unsigned value = 0;
  bool valid = true;
  // The four bytes are consumed before a bad digit is reported, so the position lies behind them.
  // "00e9" gives 14 * 16 + 9 = 233; a bad digit counts as 0 to keep -1 out of the unsigned sum.
  for (int k = 0; k < 4; ++k) {
    const int digit = hex_digit_value(text_[index_ + static_cast<std::size_t>(k)]);
    valid = valid && digit >= 0;
    value = value * 16 + static_cast<unsigned>(std::max(digit, 0));
  }
  index_ += 4;
  if (!valid) return error(std::string(kInvalidEscape));
  return static_cast<std::uint16_t>(value);
}

// Appends the decoded character to out; index_ must be behind the backslash.
Result<void, Error> TextSource::parse_escape(std::string& out) {
  if (index_ >= text_.size()) return error(std::string(kEofString));
  switch (text_[index_++]) {
    case '"': out.push_back('"'); return {};
    case '\\': out.push_back('\\'); return {};
    case '/': out.push_back('/'); return {};
    case 'b': out.push_back('\b'); return {};
    case 'f': out.push_back('\f'); return {};
    case 'n': out.push_back('\n'); return {};
    case 'r': out.push_back('\r'); return {};
    case 't': out.push_back('\t'); return {};
    case 'u': break;
    default: return error(std::string(kInvalidEscape));
  }
  VURU_TRY(unit, hex_escape());
  // A trailing surrogate with no leading one before it stands for no character.
  if (unit >= 0xDC00 && unit <= 0xDFFF) return error(std::string(kLoneSurrogate));
  if (unit < 0xD800 || unit > 0xDBFF) {
    append_utf8(out, unit);
    return {};
  }
  // A leading surrogate must be followed by an escaped trailing one.
  for (char expected : {'\\', 'u'}) {
    if (index_ >= text_.size()) return error(std::string(kEofString));
    if (text_[index_++] != expected) return error(std::string(kEndOfHexEscape));
  }
  VURU_TRY(trail, hex_escape());
  if (trail < 0xDC00 || trail > 0xDFFF) return error(std::string(kLoneSurrogate));
  append_utf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (trail - 0xDC00));
  return {};
}

// index_ must be behind the opening quote. Without escapes the result is a view of text_ and
// nothing is copied; with escapes it is a view of scratch, which lasts until scratch is used
// again.
Result<std::string_view, Error> TextSource::parse_string(std::string& scratch) {
  scratch.clear();
  bool copied = false;
  unsigned char seen_bits = 0;  // OR of the raw bytes: only non-ASCII text needs a UTF-8 check
  // Marks the start of the raw run that is not copied yet. For a\nb the backslash copies "a", the
  // escape adds the newline, and start moves to the "b", which the closing quote copies.
  std::size_t start = index_;
  for (;;) {
    while (index_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[index_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      seen_bits |= c;
      ++index_;
    }
    if (index_ == text_.size()) return error(std::string(kEofString));
    const char c = text_[index_];
    if (c == '"') {
      std::string_view result;
      if (copied) {
        scratch.append(text_.substr(start, index_ - start));
        result = scratch;
      } else {
        result = text_.substr(start, index_ - start);
      }
      ++index_;
      // Checked after the closing quote is consumed, so the error points behind the string. Bytes
      // decoded from escapes do not count in seen_bits.
      if ((seen_bits & 0x80) != 0 && !is_valid_utf8(result)) return error(std::string(kInvalidCodePoint));
      return result;
    }
    if (c == '\\') {
      scratch.append(text_.substr(start, index_ - start));
      copied = true;
      ++index_;
      if (auto r = parse_escape(scratch); !r) return std::move(r).error();
      start = index_;
      continue;
    }
    // The raw control character is consumed first so that the position counts it.
    ++index_;
    return error(std::string(kControlCharacter));
  }
}

// Scans like parse_string but stores nothing, so no text is built and no UTF-8 check runs; the
// form of each escape is still checked.
Result<void, Error> TextSource::ignore_string() {
  for (;;) {
    while (index_ < text_.size()) {
      const char c = text_[index_];
      if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) break;
      ++index_;
    }
    if (index_ == text_.size()) return error(std::string(kEofString));
    const char c = text_[index_];
    if (c == '"') {
      ++index_;
      return {};
    }
    if (c != '\\') return error(std::string(kControlCharacter));
    ++index_;
    if (index_ >= text_.size()) return error(std::string(kEofString));
    switch (text_[index_++]) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
      case 'u':
        // Surrogate pairing does not matter for a value that is dropped.
        if (auto r = hex_escape(); !r) return std::move(r).error();
        break;
      default: return error(std::string(kInvalidEscape));
    }
  }
}

// Follows the grammar of parse_number without converting, so a skipped 1e999 passes although
// read_number refuses it as out of range. The caller has consumed any "-".
Result<void, Error> TextSource::ignore_number() {
  const char lead = index_ < text_.size() ? text_[index_++] : '\0';
  if (lead == '0') {
    if (index_ < text_.size() && is_digit(text_[index_])) return peek_error(std::string(kInvalidNumber));
  } else if (lead >= '1' && lead <= '9') {
    while (index_ < text_.size() && is_digit(text_[index_])) ++index_;
  } else {
    return error(std::string(kInvalidNumber));
  }
  if (index_ < text_.size() && text_[index_] == '.') {
    ++index_;
    std::size_t digits = 0;
    while (index_ < text_.size() && is_digit(text_[index_])) ++index_, ++digits;
    if (digits == 0) return peek_error(std::string(kInvalidNumber));
  }
  if (index_ < text_.size() && (text_[index_] == 'e' || text_[index_] == 'E')) {
    ++index_;
    if (index_ < text_.size() && (text_[index_] == '+' || text_[index_] == '-')) ++index_;
    const char first = index_ < text_.size() ? text_[index_++] : '\0';
    if (!is_digit(first)) return error(std::string(kInvalidNumber));
    while (index_ < text_.size() && is_digit(text_[index_])) ++index_;
  }
  return {};
}

// Calls itself for nested values; enter_container bounds the depth and with it the call stack.
Result<void, Error> TextSource::ignore_value() {
  const int c = peek_byte();
  switch (c) {
    case -1: return peek_error(std::string(kEofValue));
    case 'n': ++index_; return parse_ident("ull");
    case 't': ++index_; return parse_ident("rue");
    case 'f': ++index_; return parse_ident("alse");
    case '-': ++index_; return ignore_number();
    case '"': ++index_; return ignore_string();
    case '[': {
      if (auto r = enter_container(); !r) return r;
      // The closing bracket is looked for before the comma. One that follows a comma therefore
      // reaches ignore_value and fails with "expected value".
      for (bool first = true;; first = false) {
        const int b = peek_byte();
        if (b == ']') break;
        if (b == -1) return peek_error(std::string(kEofList));
        if (!first) {
          if (b != ',') return peek_error(std::string(kExpectedListCommaOrEnd));
          ++index_;
        }
        if (auto r = ignore_value(); !r) return r;
      }
      leave_container();
      return {};
    }
    case '{': {
      if (auto r = enter_container(); !r) return r;
      for (bool first = true;; first = false) {
        int b = peek_byte();
        if (b == '}') break;
        if (b == -1) return peek_error(std::string(kEofObject));
        if (!first) {
          if (b != ',') return peek_error(std::string(kExpectedObjectCommaOrEnd));
          ++index_;
          b = peek_byte();
        }
        if (b == -1) return peek_error(std::string(kEofObject));
        // After a comma a key has to follow, so a closing brace there fails with this message too.
        if (b != '"') return peek_error(std::string(kKeyMustBeString));
        ++index_;
        if (auto r = ignore_string(); !r) return r;
        if (auto r = take_colon(); !r) return r;
        if (auto r = ignore_value(); !r) return r;
      }
      leave_container();
      return {};
    }
    default:
      if (is_digit(c)) return ignore_number();
      return peek_error(std::string(kExpectedValue));
  }
}

Result<boost::json::value, Error> TextSource::parse_any(MemberOrder order) {
  const int c = peek_byte();
  switch (c) {
    case -1: return peek_error(std::string(kEofValue));
    case 'n':
      ++index_;
      if (auto r = parse_ident("ull"); !r) return std::move(r).error();
      return boost::json::value(nullptr);
    case 't':
      ++index_;
      if (auto r = parse_ident("rue"); !r) return std::move(r).error();
      return boost::json::value(true);
    case 'f':
      ++index_;
      if (auto r = parse_ident("alse"); !r) return std::move(r).error();
      return boost::json::value(false);
    case '"': {
      ++index_;
      VURU_TRY(text, parse_string(scratch_));
      // The value holds its own copy, since text may be a view of scratch_, which the next string
      // overwrites.
      return boost::json::value(boost::json::string_view(text.data(), text.size()));
    }
    case '[': {
      if (auto r = enter_container(); !r) return std::move(r).error();
      boost::json::array elements;
      // first is a local, so nested containers keep their own, and first_ stays as the container
      // opened through the public calls left it.
      for (bool first = true;;) {
        VURU_TRY(more, next_item(first, ']', kEofList, kExpectedListCommaOrEnd));
        if (!more) break;
        VURU_TRY(element, parse_any(order));
        elements.push_back(std::move(element));
      }
      leave_container();
      return boost::json::value(std::move(elements));
    }
    case '{': {
      if (auto r = enter_container(); !r) return std::move(r).error();
      std::vector<std::pair<std::string, boost::json::value>> members;
      for (bool first = true;;) {
        VURU_TRY(more, next_member_start(first));
        if (!more) break;
        VURU_TRY(key, parse_string(scratch_));
        // The key is copied because parsing the member's value may reuse scratch_.
        std::string owned_key(key);
        if (auto r = take_colon(); !r) return std::move(r).error();
        VURU_TRY(member, parse_any(order));
        members.emplace_back(std::move(owned_key), std::move(member));
      }
      leave_container();
      boost::json::object object;
      object.reserve(members.size());
      if (order == MemberOrder::by_key) {
        // The sort must be stable: equal keys then stay in input order, and the last of a run is
        // the last one written. {"b":1,"a":2,"b":3} sorts to a 2, b 1, b 3 and becomes
        // {"a":2,"b":3}.
        std::stable_sort(members.begin(), members.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::size_t i = 0; i < members.size(); ++i) {
          // Of a repeated key the last value counts.
          if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;
          object.emplace(members[i].first, std::move(members[i].second));
        }
      } else {
        // Assigning in place turns the same input into {"b":3,"a":2}.
        for (auto& [key, member] : members) object.insert_or_assign(key, std::move(member));
      }
      return boost::json::value(std::move(object));
    }
    default:
      if (c == '-' || is_digit(c)) {
        if (c == '-') ++index_;
        VURU_TRY(n, parse_number(c != '-'));
        switch (n.kind) {
          case Number::Kind::unsigned_integer:
            // Whole numbers that fit i64 are stored as int64, so the unsigned kind is left for
            // those from 9223372036854775808 on.
            if (n.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
              return boost::json::value(static_cast<std::int64_t>(n.u));
            return boost::json::value(n.u);
          case Number::Kind::signed_integer: return boost::json::value(n.i);
          case Number::Kind::floating_point: break;
        }
        return boost::json::value(n.f);
      }
      return peek_error(std::string(kExpectedValue));
  }
}

// Reads the offending value so that the error can name it; the error points after it.
Error TextSource::peek_invalid_type(std::string_view expected) {
  // Callers have already skipped whitespace with peek_byte. A malformed value gives its own syntax
  // error in place of the type error: "tru" where a number is expected fails as an input that
  // ended inside a value.
  const char c = index_ < text_.size() ? text_[index_] : '\0';
  Error e;
  switch (c) {
    case 'n':
      ++index_;
      if (auto r = parse_ident("ull"); !r) return std::move(r).error();
      e = invalid_type(Unexpected::of_kind(Unexpected::Kind::null), expected);
      break;
    case 't':
      ++index_;
      if (auto r = parse_ident("rue"); !r) return std::move(r).error();
      e = invalid_type(Unexpected::of_bool(true), expected);
      break;
    case 'f':
      ++index_;
      if (auto r = parse_ident("alse"); !r) return std::move(r).error();
      e = invalid_type(Unexpected::of_bool(false), expected);
      break;
    case '"': {
      ++index_;
      auto text = parse_string(scratch_);
      if (!text) return std::move(text).error();
      e = invalid_type(Unexpected::of_string(*text), expected);
      break;
    }
    // Arrays and objects are named by their kind and stay unread, so here the position lies before
    // the bracket.
    case '[': e = invalid_type(Unexpected::of_kind(Unexpected::Kind::sequence), expected); break;
    case '{': e = invalid_type(Unexpected::of_kind(Unexpected::Kind::map), expected); break;
    default:
      if (c == '-' || is_digit(c)) {
        if (c == '-') ++index_;
        auto n = parse_number(c != '-');
        if (!n) return std::move(n).error();
        e = invalid_type(Unexpected::of(*n), expected);
        break;
      }
      return peek_error(std::string(kExpectedValue));
  }
  return fix_position(std::move(e));
}

// ---- Source ----

Result<ValueKind, Error> TextSource::peek_kind() {
  if (auto r = value_start(); !r) return std::move(r).error();
  // The first byte alone decides, so "nope" counts as null here and fails when it is read.
  const int c = peek_byte();
  switch (c) {
    case -1: return peek_error(std::string(kEofValue));
    case 'n': return ValueKind::null;
    case 't': case 'f': return ValueKind::boolean;
    case '"': return ValueKind::string;
    case '[': return ValueKind::array;
    case '{': return ValueKind::object;
    default:
      if (c == '-' || is_digit(c)) return ValueKind::number;
      return peek_error(std::string(kExpectedValue));
  }
}

Result<std::string, Error> TextSource::read_string(std::string_view expected) {
  if (auto r = value_start(); !r) return std::move(r).error();
  const int c = peek_byte();
  if (c == -1) return peek_error(std::string(kEofValue));
  if (c != '"') return peek_invalid_type(expected);
  ++index_;
  VURU_TRY(text, parse_string(scratch_));
  // The caller gets its own copy, since text may be a view of scratch_.
  return std::string(text);
}

Result<bool, Error> TextSource::read_bool(std::string_view expected) {
  if (auto r = value_start(); !r) return std::move(r).error();
  const int c = peek_byte();
  if (c == -1) return peek_error(std::string(kEofValue));
  if (c == 't' || c == 'f') {
    ++index_;
    if (auto r = parse_ident(c == 't' ? "rue" : "alse"); !r) return std::move(r).error();
    return c == 't';
  }
  return peek_invalid_type(expected);
}

Result<Number, Error> TextSource::read_number(std::string_view expected) {
  if (auto r = value_start(); !r) return std::move(r).error();
  const int c = peek_byte();
  if (c == -1) return peek_error(std::string(kEofValue));
  if (c == '-') {
    ++index_;
    return parse_number(false);
  }
  if (is_digit(c)) return parse_number(true);
  return peek_invalid_type(expected);
}

Result<void, Error> TextSource::read_unit(std::string_view expected) {
  if (auto r = value_start(); !r) return r;
  const int c = peek_byte();
  if (c == -1) return peek_error(std::string(kEofValue));
  if (c != 'n') return peek_invalid_type(expected);
  ++index_;
  return parse_ident("ull");
}

Result<bool, Error> TextSource::take_null() {
  if (auto r = value_start(); !r) return std::move(r).error();
  // An "n" commits to null, so "nope" is an error and not false. At the end of the input the
  // answer is false, and the read that follows reports the end.
  if (peek_byte() != 'n') return false;
  ++index_;
  if (auto r = parse_ident("ull"); !r) return std::move(r).error();
  return true;
}

Result<boost::json::value, Error> TextSource::read_any(MemberOrder order) {
  if (auto r = value_start(); !r) return std::move(r).error();
  return parse_any(order);
}

Result<void, Error> TextSource::skip() {
  if (auto r = value_start(); !r) return r;
  return ignore_value();
}

Result<Compound, Error> TextSource::begin_compound(std::string_view expected) {
  if (auto r = value_start(); !r) return std::move(r).error();
  const int c = peek_byte();
  if (c == -1) return peek_error(std::string(kEofValue));
  if (c != '[' && c != '{') return peek_invalid_type(expected);
  if (auto r = enter_container(); !r) return std::move(r).error();
  // first_ describes the innermost open container; closing it sets the flag to false for the one
  // around it.
  first_ = true;
  return c == '[' ? Compound::array : Compound::object;
}

Result<void, Error> TextSource::begin_container(char open, std::string_view expected) {
  if (auto r = value_start(); !r) return r;
  const int c = peek_byte();
  if (c == -1) return peek_error(std::string(kEofValue));
  if (c != open) return peek_invalid_type(expected);
  if (auto r = enter_container(); !r) return r;
  first_ = true;
  return {};
}

Result<void, Error> TextSource::begin_array(std::string_view expected) { return begin_container('[', expected); }
Result<void, Error> TextSource::begin_object(std::string_view expected) { return begin_container('{', expected); }

Result<std::optional<std::string_view>, Error> TextSource::next_key() {
  assert(!colon_pending_);  // the previous member's value was read
  VURU_TRY(more, next_member_start(first_));
  if (!more) return std::optional<std::string_view>{};
  VURU_TRY(key, parse_string(scratch_));
  // The colon stays unread until the value is asked for, and that call reports a missing one.
  colon_pending_ = true;
  return std::optional<std::string_view>(key);
}

Result<bool, Error> TextSource::next_element() { return next_item(first_, ']', kEofList, kExpectedListCommaOrEnd); }

Result<void, Error> TextSource::finish_object() {
  const int c = peek_byte();
  if (c == '}') {
    leave_container();
    // Back in the enclosing container, which has yielded this value already.
    first_ = false;
    return {};
  }
  if (c == ',') return peek_error(std::string(kTrailingComma));
  if (c == -1) return peek_error(std::string(kEofObject));
  return peek_error(std::string(kTrailingCharacters));
}

Result<void, Error> TextSource::finish_array() {
  const int c = peek_byte();
  if (c == ']') {
    leave_container();
    first_ = false;
    return {};
  }
  if (c == ',') {
    // The comma is consumed to see what follows it: "[1,]" has a trailing comma, while "[1,2]"
    // closed after one element has trailing characters.
    ++index_;
    if (peek_byte() == ']') return peek_error(std::string(kTrailingComma));
    return peek_error(std::string(kTrailingCharacters));
  }
  if (c == -1) return peek_error(std::string(kEofList));
  return peek_error(std::string(kTrailingCharacters));
}

Result<void, Error> TextSource::end_object() { return finish_object(); }
Result<void, Error> TextSource::end_array() { return finish_array(); }

// The closing bracket is still consumed when it is next, so a missing-field error points after it.
Error TextSource::end_object_with(Error e) {
  // A failure between key and value can leave the flag set, and the next value read after this
  // object would then demand a colon.
  colon_pending_ = false;
  (void)finish_object();
  // The result of closing is dropped in favour of the error that came first. For the text "{}" a
  // missing field is reported at column 2, behind the brace.
  return fix_position(std::move(e));
}

Error TextSource::end_array_with(Error e) {
  (void)finish_array();
  return fix_position(std::move(e));
}

Result<std::size_t, Error> TextSource::read_variant(std::span<const std::string_view> names) {
  if (auto r = value_start(); !r) return std::move(r).error();
  const int c = peek_byte();
  if (c == '"') {
    ++index_;
    VURU_TRY(name, parse_string(scratch_));
    auto index = match_variant(name, names);
    if (!index) return fix_position(std::move(index).error());
    return *index;
  }
  if (c == -1) return peek_error(std::string(kEofValue));
  // Values of other kinds fail with this message and not as an invalid type.
  if (c != '{') return peek_error(std::string(kExpectedValue));

  // {"name": null}
  if (auto r = enter_container(); !r) return std::move(r).error();
  const int k = peek_byte();
  if (k == -1) return peek_error(std::string(kEofValue));
  if (k != '"') return peek_invalid_type("variant identifier");
  ++index_;
  VURU_TRY(name, parse_string(scratch_));
  auto index = match_variant(name, names);
  if (!index) return fix_position(std::move(index).error());
  // As after next_key, the flag makes read_unit take the colon before the null.
  colon_pending_ = true;
  if (auto r = read_unit("unit"); !r) return std::move(r).error();
  // The level is given back by hand, before the brace is checked, because leave_container would
  // also consume a byte.
  ++remaining_depth_;
  const int end = peek_byte();
  if (end == '}') {
    ++index_;
    first_ = false;
    return *index;
  }
  if (end == -1) return error(std::string(kEofObject));
  return error(std::string(kExpectedValue));
}

}  // namespace vuru::core::json
