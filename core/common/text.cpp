/*
 * Text helpers over UTF-8 bytes: trimming and searching for white space, counting characters,
 * checking number syntax, percent coding, making hidden characters visible and lowercasing. The
 * white space functions step through the text with decode_at, whose length 0 marks a broken
 * sequence; each caller decides what to do then. The functions keep no state between calls.
 */
#include "core/common/text.hpp"

#include <unicode/unistr.h>

#include <cstdint>

#include "base/hex_digits.hpp"
#include "base/utf8.hpp"
#include "core/common/ascii.hpp"
#include "core/common/utf8.hpp"

namespace vuru::core {
namespace {

bool is_white_space(char32_t c) {
  // Zero-width characters such as U+200B are not white space here, so trimming leaves them in
  // place.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the code point starting at `i` by its shape; returns its length, 0 for a broken sequence.
size_t decode_at(std::string_view s, size_t i, char32_t& out) {
  const auto character = decode_utf8_shape(s.substr(i));
  if (!character) return 0;
  out = character->scalar;
  return character->length;
}

// Start of the code point that ends right before `end`.
size_t start_before(std::string_view s, size_t end) {
  // Steps back over continuation bytes, but at most to four bytes before end, the longest UTF-8
  // sequence. end must be above 0, or the subtraction wraps.
  size_t i = end - 1;
  while (i > 0 && is_utf8_continuation_byte(s[i]) && end - i < 4) --i;
  return i;
}

// The characters visible_text shows as U+FFFD (its header lists them by kind).
constexpr bool draws_nothing_or_steers(char32_t c) noexcept {
  return (c >= 0x80 && c <= 0x9F) || c == 0xAD || c == 0x34F || c == 0x61C || c == 0x115F || c == 0x1160 ||
         c == 0x17B4 || c == 0x17B5 || (c >= 0x180B && c <= 0x180F) || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0x3164 || c == 0xFEFF ||
         c == 0xFFA0 || (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0x1D173 && c <= 0x1D17A) ||
         (c >= 0xE0000 && c <= 0xE007F);
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    char32_t c = 0;
    size_t len = decode_at(text, begin, c);
    // A broken sequence counts as text, so trimming stops there and keeps it.
    if (len == 0 || !is_white_space(c)) break;
    begin += len;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t start = start_before(text, end);
    char32_t c = 0;
    size_t len = decode_at(text, start, c);
    // The character found must end exactly at end. For a blank followed by a stray 0x80,
    // start_before lands on the blank, whose length 1 falls short of end, so both bytes stay.
    if (len == 0 || start + len != end || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool contains_unicode_whitespace(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const size_t len = decode_at(text, i, c);
    if (len == 0) {
      // Skips one byte of a broken sequence, so white space after it is still found.
      ++i;
      continue;
    }
    if (is_white_space(c)) return true;
    i += len;
  }
  return false;
}

std::size_t count_scalar_values(std::string_view text) noexcept {
  std::size_t count = 0;
  // Each character has one byte that is not a continuation byte, so counting those is enough: "é"
  // (C3 A9) counts 1. Nothing is validated, and stray continuation bytes add nothing.
  for (const char byte : text) count += is_utf8_continuation_byte(byte) ? 0 : 1;
  return count;
}

bool is_decimal_float_text(std::string_view text) noexcept {
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  // The sign is already gone, so "-inf" and "+NaN" pass too.
  if (ascii_iequals(text, "inf") || ascii_iequals(text, "infinity") || ascii_iequals(text, "nan")) return true;
  std::size_t i = 0;
  std::size_t mantissa_digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++mantissa_digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++mantissa_digits;
  }
  // Digits on either side of the point will do: "5." and ".5" pass, while ".", "+" and an empty
  // text fail here.
  if (mantissa_digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++exponent_digits;
    // An exponent mark needs digits after it, so "1e" and "1e+" fail.
    if (exponent_digits == 0) return false;
  }
  // Anything left over fails the text: "1.5 " stops at the blank, "0x10" at the x.
  return i == text.size();
}

void append_percent_escape(std::string& out, unsigned char byte) {
  out += '%';
  append_hex_byte(out, byte, kUpperHexDigits);
}

std::string percent_encode_non_alphanumerics(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // The ranges are spelled out so that no locale can widen them. Everything else is escaped byte
    // by byte, even "-" and "_": "a-é" becomes "a%2D%C3%A9".
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += ch;
    else append_percent_escape(out, c);
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text; a "%" without two hexadecimal digits after it is
    // copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_digit_value(text[i + 1]);
      const int lo = hex_digit_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        // With the loop's own step this passes the whole escape, so decoded bytes are not read
        // again: "%2541" gives "%41", not "A".
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string visible_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto character = decode_utf8_character(text);
    if (!character) {
      // One replacement per undecodable byte; moving on by a single byte lets decoding resume at
      // the next good character.
      out += kUtf8ReplacementCharacter;
      text.remove_prefix(1);
      continue;
    }
    const char32_t c = character->scalar;
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) {
      // The control pictures from U+2400 follow the order of the C0 codes, so ESC (0x1B) shows as
      // U+241B; DEL has its picture apart, at U+2421.
      append_utf8(out, c == 0x7F ? char32_t{0x2421} : char32_t{0x2400 + c});
    } else if (draws_nothing_or_steers(c)) {
      out += kUtf8ReplacementCharacter;
    } else {
      out.append(text.substr(0, character->length));
    }
    text.remove_prefix(character->length);
  }
  return out;
}

std::string unicode_lowercase(std::string_view text) {
  // ICU works on UTF-16, so the text is converted there and back, and ill-formed bytes come out as
  // U+FFFD. The result can differ in length from the input.
  auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  unicode.toLower();
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

}  // namespace vuru::core
