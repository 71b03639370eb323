#pragma once
// Standard Base64 (RFC 4648 section 4: "+" and "/", "=" padding) for stored records and protocol
// fields that use it.

#include <optional>
#include <string>
#include <string_view>

namespace vuru::core {

std::string base64_encode(std::string_view bytes);

// The bytes of a canonical text: padded to a multiple of four, "=" only at the end, unused bits of
// the last symbol zero. Nothing otherwise.
std::optional<std::string> base64_decode_canonical(std::string_view text);

}  // namespace vuru::core
