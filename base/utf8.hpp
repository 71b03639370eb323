#pragma once
// Reading one UTF-8 character, at one of two strictnesses named at the call:
// - decode_utf8_character: well-formed UTF-8 only (no overlong form, no surrogate, nothing above
//   U+10FFFF), for text that is checked, escaped or passed on;
// - decode_utf8_shape: a lead byte and the continuation bytes it announces, whatever value they
//   make, for scanners that only step over characters (trimming, splitting, quoting a listing);
// - replace_ill_formed_utf8_bytes: bytes made well-formed text one U+FFFD per ill-formed byte, for
//   showing bytes as text (core's decode_utf8_lossy gives one per maximal ill-formed subpart);
// - is_utf8_continuation_byte: one byte on its own, for code that steps back to where a character
//   starts or keeps the bytes after a lead byte with it, whatever they make.
// Header-only, for the layers below core. Depends on the standard library only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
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

// The character at the start of `text` by its shape alone: a lead byte 0xC0-0xF7 and as many
// continuation bytes (10xxxxxx) as it announces. Overlong forms, surrogates and values up to
// 0x1FFFFF pass. None when `text` is empty, starts with a continuation byte or 0xF8-0xFF, or ends
// or breaks before the sequence does.
constexpr std::optional<Utf8Character> decode_utf8_shape(std::string_view text) noexcept {
  if (text.empty()) return std::nullopt;
  const auto lead = static_cast<std::uint8_t>(text[0]);
  if (lead < 0x80) return Utf8Character{lead, 1};
  const std::size_t length = (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || text.size() < length) return std::nullopt;
  std::uint32_t scalar = lead & (0x7Fu >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<std::uint8_t>(text[k]);
    if ((next & 0xC0u) != 0x80u) return std::nullopt;
    scalar = (scalar << 6) | (next & 0x3Fu);
  }
  return Utf8Character{static_cast<char32_t>(scalar), length};
}

// U+FFFD REPLACEMENT CHARACTER, which stands for bytes that make no character.
inline constexpr std::string_view kUtf8ReplacementCharacter = "\xEF\xBF\xBD";

// `bytes` with each byte that starts no well-formed character (decode_utf8_character) replaced by
// U+FFFD: one U+FFFD per byte, the characters around them kept.
inline std::string replace_ill_formed_utf8_bytes(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    const auto character = decode_utf8_character(bytes);
    const std::size_t length = character ? character->length : 1;
    text.append(character ? bytes.substr(0, length) : kUtf8ReplacementCharacter);
    bytes.remove_prefix(length);
  }
  return text;
}

// Whether `byte` is a continuation byte (10xxxxxx), which never starts a character.
constexpr bool is_utf8_continuation_byte(char byte) noexcept {
  return (static_cast<std::uint8_t>(byte) & 0xC0u) == 0x80u;
}

}  // namespace vuru
