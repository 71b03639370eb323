#pragma once
// Base64URL as the device records and the service's payloads use it: the URL-safe alphabet of
// RFC 4648 section 5 ("-" and "_"), never padded.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vuru::core::device_identity {

// The unpadded Base64URL text of the bytes.
std::string base64url_encode(std::span<const std::uint8_t> bytes);

// The bytes of an unpadded Base64URL text; nothing for "=" padding, a character outside the
// alphabet, a length no encoding produces (4n+1), or a last character with non-zero leftover bits.
std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text);

}  // namespace vuru::core::device_identity
