/*
 * Trims Unicode white space from UTF-8 text and checks header values for control bytes; the other
 * functions forward to shared helpers. Trimming moves inwards from both ends by whole characters,
 * stops at malformed bytes, and returns a view into the caller's buffer.
 */
#include "core/tunnel_ws/text_util.hpp"

#include "base/utf8.hpp"
#include "core/common/ascii.hpp"
#include "core/common/base64.hpp"
#include "core/common/utf8.hpp"

namespace vuru::core::tunnel_ws {
namespace {

bool is_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point of a well-formed sequence at `at` and its length; length 0 when malformed.
std::size_t decode(std::string_view s, std::size_t at, char32_t& out) noexcept {
  const auto character = decode_utf8_character(s.substr(at));
  if (!character) return 0;
  out = character->scalar;
  return character->length;
}

// The start of the last character of s[0, end), or end when none decodes.
std::size_t last_char_start(std::string_view s, std::size_t end, char32_t& out) noexcept {
  // A UTF-8 character has at most four bytes, and it must end exactly at `end`. For U+3000 (E3 80
  // 80), one and two bytes back land on continuation bytes and fail; three back decodes with
  // length 3 and matches.
  for (std::size_t back = 1; back <= 4 && back <= end; ++back) {
    const std::size_t start = end - back;
    if (decode(s, start, out) == back) return start;
  }
  return end;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) noexcept {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t c = 0;
    const std::size_t n = decode(text, begin, c);
    if (n == 0 || !is_white_space(c)) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    char32_t c = 0;
    const std::size_t start = last_char_start(text, end, c);
    // The backward search is bounded by the start of the text, not by `begin`, hence the second
    // test.
    if (start == end || start < begin || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

// The core:: qualifier matters: unqualified, the name would find this function and recurse.
std::string ascii_lower(std::string_view text) { return core::ascii_lower(text); }

bool ascii_iequals(std::string_view a, std::string_view b) noexcept { return core::ascii_iequals(a, b); }

std::string utf8_lossy(std::string_view bytes) { return replace_ill_formed_utf8_bytes(bytes); }

bool is_valid_utf8(std::string_view bytes) noexcept { return core::is_valid_utf8(bytes); }

bool has_header_control_byte(std::string_view value) noexcept {
  for (const char ch : value) {
    // Where char is signed, bytes from 0x80 up would be negative and count as below 0x20.
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
  }
  return false;
}

std::string base64_encode(std::string_view bytes) { return core::base64_encode(bytes); }

}  // namespace vuru::core::tunnel_ws
