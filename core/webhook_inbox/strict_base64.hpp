#pragma once
// The strict Base64 decoder shared by item decoding and the route body rule (private to the area).

#include <optional>
#include <string>
#include <string_view>

namespace vuru::core::webhook_inbox::detail {

// Standard Base64 in its canonical form only: length a multiple of four, "=" padding where the
// last group needs it, no white space, zero spare bits. The bytes, or nothing.
std::optional<std::string> decode_strict_base64(std::string_view text);

}  // namespace vuru::core::webhook_inbox::detail
