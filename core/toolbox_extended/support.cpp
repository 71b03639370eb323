/*
 * Turns option values, number texts, Base64 and UTF-8 bytes into values the tools can use, and
 * bytes and numbers back into text. The functions share no state and can be called in any order.
 * Those that parse or look something up answer unusable input with an empty optional, leaving the
 * error message to the calling tool. The UTF-8 decoder instead falls back to a single byte, so
 * that a loop over a text keeps advancing.
 */
#include "core/toolbox_extended/support.hpp"

#include <array>
#include <cstdlib>
#include <limits>

#include "core/common/text.hpp"
#include "core/json/number_text.hpp"
#include "core/json/utf8.hpp"

namespace vuru::core::toolbox_extended::detail {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Folds only `a`, so `b` must already be lower case: "INF" matches "inf", but nothing matches a
// `b` of "INF".
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

// Writes the high half of each byte first: 0x4F gives "4f" or "4F", depending on `digits`. The
// cast to unsigned keeps bytes from 0x80 up from becoming a negative index.
std::string hex_of(std::string_view bytes, const char* digits) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += digits[b >> 4];
    out += digits[b & 0x0F];
  }
  return out;
}

}  // namespace

// Keeps a missing option apart from an empty string: a missing key or a value that is not a string
// gives nothing, while "" gives an empty text.
std::optional<std::string> option_text_if_given(const boost::json::value& options, std::string_view key) {
  const auto* v = option(options, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string(v->get_string());
}

std::optional<std::string> base64_decode_lenient(std::string_view text) {
  if (auto padded = base64_decode(text, Base64Alphabet::standard, true)) return padded;
  return base64_decode(text, Base64Alphabet::standard, false);
}

// Checks the whole text against the grammar before converting it, because strtod alone would also
// take leading white space, hexadecimal and trailing characters. For "-.5e3" the sign is skipped,
// one digit follows the point, the exponent has one digit, and the result is -500.
std::optional<double> parse_decimal_double(std::string_view text) {
  std::string_view body = text;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  if (equals_ignoring_ascii_case(body, "inf") || equals_ignoring_ascii_case(body, "infinity") ||
      equals_ignoring_ascii_case(body, "nan")) {
    const bool negative = !text.empty() && text[0] == '-';
    if (equals_ignoring_ascii_case(body, "nan")) return negative ? -std::numeric_limits<double>::quiet_NaN()
                                                                 : std::numeric_limits<double>::quiet_NaN();
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  std::size_t i = 0;
  // Counts digits on both sides of the point together, so "5." and ".5" pass while "." and an
  // empty text fail.
  std::size_t digits = 0;
  while (i < body.size() && is_digit(body[i])) ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++exponent_digits;
    // An exponent mark needs at least one digit after it: "1e" and "1e+" are refused.
    if (exponent_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  // The grammar above is a subset of what strtod reads, so it reads the whole text.
  const std::string copy(text);
  // strtod needs a terminating zero, which a string_view does not promise, hence the copy. It is
  // made from `text`, not `body`, so the sign is kept.
  return std::strtod(copy.c_str(), nullptr);
}

std::string double_text(double value) {
  std::string out;
  json::append_json_double(out, value);
  return out;
}

// Counts the bytes that are not continuation bytes (10xxxxxx), one per character: "é" is C3 A9 and
// counts as 1.
std::size_t count_characters(std::string_view text) {
  std::size_t count = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  return count;
}

std::string lower_hex(std::string_view bytes) { return hex_of(bytes, "0123456789abcdef"); }
std::string upper_hex(std::string_view bytes) { return hex_of(bytes, "0123456789ABCDEF"); }

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  // A differing bit stays set in `difference` through the later rounds: 0x61 against 0x63 leaves
  // 0x02, whatever follows.
  for (std::size_t i = 0; i < a.size(); ++i)
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

// `i` must be below text.size(). The lead byte gives the length and the first bits, and each
// continuation byte adds six more: E4 BD A0 goes from 0x4 to 0x13D to 0x4F60.
char32_t decode_utf8_at(std::string_view text, std::size_t i, std::size_t& length) {
  const auto b = static_cast<unsigned char>(text[i]);
  length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  // A byte that starts no sequence, or a sequence cut off by the end of the text, is returned as
  // its own value with length 1, so the read stays within the text.
  if (length == 1 || i + length > text.size()) {
    length = 1;
    return b;
  }
  char32_t c = length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  return c;
}

// Expects a decoded scalar value, not a raw byte: 0x85 and 0xA0 also occur as continuation bytes
// inside other characters. The zero-width space 0x200B lies just past the range and does not
// count.
bool is_unicode_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace vuru::core::toolbox_extended::detail
