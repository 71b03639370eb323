#pragma once
// Base64 (RFC 4648): the standard alphabet ("+" and "/", section 4) and the URL-safe one ("-" and
// "_", section 5), with or without "=" padding.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vuru::core {

enum class Base64Alphabet { standard, url };

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet = Base64Alphabet::standard, bool pad = true);

// Strict readers: only alphabet characters, and the unused low bits of the last symbol zero.
// Padded: the length a multiple of four, with exactly the "=" the last group needs. Unpadded: no
// "=" and no dangling single character. Nothing when the text breaks a rule.
std::optional<std::string> base64_decode(std::string_view text, Base64Alphabet alphabet, bool padded);

// The bytes of a canonical standard text (padded, as base64_encode writes it); nothing otherwise.
inline std::optional<std::string> base64_decode_canonical(std::string_view text) {
  return base64_decode(text, Base64Alphabet::standard, true);
}

// Standard alphabet, canonically padded first, then unpadded.
std::optional<std::string> base64_decode_lenient(std::string_view text);

// Bytes as the device records, signatures and service payloads carry them: the URL-safe alphabet,
// never padded. The decoder is the strict unpadded reader above.
std::string base64url_encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text);
// Unpadded, else canonically padded URL-safe text (the keyring accepts both); nothing otherwise.
std::optional<std::vector<std::uint8_t>> base64url_decode_either_padding(std::string_view text);

}  // namespace vuru::core
