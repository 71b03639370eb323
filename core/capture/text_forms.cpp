/*
 * Turns captured bytes into text fit for display: escaped headers, a hex dump, indented JSON, and
 * a test for bytes that can be shown unchanged. The functions share no state and leave their input
 * as it is. Where characters are decoded, the whole text is checked as UTF-8 first, because the
 * decoder's result is dereferenced without a test.
 */
#include "core/capture/text_forms.hpp"

#include <algorithm>
#include <array>

#include "base/hex_digits.hpp"
#include "base/utf8.hpp"
#include "core/common/utf8.hpp"
#include "core/json/relayout.hpp"

namespace vuru::core::capture::detail {

std::string escape_header_bytes(std::string_view bytes, HexCase hex_case, bool* escaped) {
  bool any = false;
  std::string out;
  out.reserve(bytes.size());
  // One bad byte puts the whole text in byte form: a valid "é" followed by 0xFF becomes
  // \xC3\xA9\xFF.
  if (core::is_valid_utf8(bytes)) {
    const std::string_view digits = hex_case == HexCase::upper ? kUpperHexDigits : kLowerHexDigits;
    std::size_t i = 0;
    while (i < bytes.size()) {
      // The text is well-formed, so every position starts a character.
      const auto [code, length] = *decode_utf8_character(bytes.substr(i));
      if (code == '\t') out.append("\\t");
      else if (code == '\n') out.append("\\n");
      else if (code == '\r') out.append("\\r");
      else if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) {
        out.append("\\u{00");
        append_hex_byte(out, static_cast<unsigned char>(code), digits);
        out.push_back('}');
      } else {
        out.append(bytes.substr(i, length));
        i += length;
        continue;
      }
      any = true;
      i += length;
    }
  } else {
    // Invalid UTF-8 holds at least one byte above 0x7F, so something is sure to be escaped below.
    any = true;
    for (const char ch : bytes) {
      const auto c = static_cast<unsigned char>(ch);
      if (c >= 0x20 && c <= 0x7E) {
        out.push_back(ch);
      } else {
        out.append("\\x");
        append_hex_byte(out, c, kUpperHexDigits);
      }
    }
  }
  if (escaped != nullptr) *escaped = any;
  return out;
}

std::string hex_dump(std::string_view bytes) {
  constexpr std::size_t kBytesPerLine = 16;
  // Sixteen bytes of two digits and fifteen blanks between them: 32 + 15 = 47.
  constexpr std::size_t kHexColumn = 47;
  std::string out;
  // Up to 76 characters a line with its LF; 20 bytes reserve 20 / 16 + 1 = 2 lines.
  out.reserve((bytes.size() / kBytesPerLine + 1) * (8 + 2 + kHexColumn + 2 + kBytesPerLine + 1));
  for (std::size_t offset = 0; offset < bytes.size(); offset += kBytesPerLine) {
    if (offset > 0) out.push_back('\n');
    for (int shift = 28; shift >= 0; shift -= 4) out.push_back(kUpperHexDigits[(offset >> shift) & 0x0F]);
    out.append("  ");
    const std::string_view line = bytes.substr(offset, kBytesPerLine);
    const std::size_t hex_start = out.size();
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (i > 0) out.push_back(' ');
      append_hex_byte(out, static_cast<unsigned char>(line[i]), kUpperHexDigits);
    }
    // Keeps the character column aligned on a short last line: 4 bytes fill 11 columns, so 36
    // blanks follow.
    out.append(kHexColumn - (out.size() - hex_start), ' ');
    out.append("  ");
    for (const char ch : line) {
      const auto c = static_cast<unsigned char>(ch);
      out.push_back(c >= 0x20 && c <= 0x7E ? ch : '.');
    }
  }
  return out;
}

// Empty input counts as plain text.
bool is_plain_text(std::string_view bytes) {
  if (!core::is_valid_utf8(bytes)) return false;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto [code, length] = *decode_utf8_character(bytes.substr(i));
    if (code < 0x20 && code != '\t' && code != '\n' && code != '\r') return false;
    if (code >= 0x7F && code <= 0x9F) return false;
    i += length;
  }
  return true;
}

std::optional<std::string> indented_json_text(std::string_view text) {
  auto laid = json::relaid_text(text, json::Spacing::indented, json::KeyOrder::as_written);
  if (!laid) return std::nullopt;
  return std::move(*laid);
}

}  // namespace vuru::core::capture::detail
