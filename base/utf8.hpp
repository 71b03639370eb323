#pragma once
// Reading one UTF-8 character: well-formed UTF-8 only (no overlong form, no surrogate, nothing
// above U+10FFFF). Header-only, for the layers below core. Depends on the standard library only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vuru {

struct Utf8Character {
  char32_t scalar = 0;
  std::size_t length = 0;  // bytes, 1 to 4
};

// The character at the start of `text`; none when `text` is empty or does not start with one.
constexpr std::optional<Utf8Character> decode_utf8_character(std::string_view text) noexcept {
  if (text.empty()) return std::nullopt;
  const auto lead = static_cast<std::uint8_t>(text[0]);
  if (lead < 0x80) return Utf8Character{lead, 1};
  std::size_t length = 0;
  std::uint32_t scalar = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    scalar = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    scalar = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    scalar = lead & 0x07u;
  } else {
    return std::nullopt;  // a continuation byte, an overlong two-byte lead, or beyond U+10FFFF
  }
  if (text.size() < length) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<std::uint8_t>(text[k]);
    if ((next & 0xC0u) != 0x80u) return std::nullopt;
    scalar = (scalar << 6) | (next & 0x3Fu);
  }
  const bool is_overlong = (length == 3 && scalar < 0x800) || (length == 4 && scalar < 0x10000);
  const bool is_surrogate = scalar >= 0xD800 && scalar <= 0xDFFF;
  if (is_overlong || is_surrogate || scalar > 0x10FFFF) return std::nullopt;
  return Utf8Character{static_cast<char32_t>(scalar), length};
}

}  // namespace vuru
