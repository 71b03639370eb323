/*
 * Copies the text byte by byte and swaps in references where needed; bytes from 0x80 up pass
 * through, so UTF-8 sequences stay whole.
 */
#include "core/common/markup.hpp"

#include "base/hex_digits.hpp"

namespace vuru::core {

std::string escape_markup(std::string_view text, MarkupControls controls) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default:
        // Tests the unsigned byte: as a signed char, 0xC3 would be negative and count as below
        // 0x20.
        if (controls == MarkupControls::escaped && ((byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7F)) {
          out += "&#x";
          append_hex_byte(out, byte);
          out += ';';
        } else {
          out += c;
        }
    }
  }
  return out;
}

}  // namespace vuru::core
