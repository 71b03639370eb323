#pragma once
// Small text helpers of the WebSocket worker and inspector.

#include <string>
#include <string_view>

namespace vuru::core::tunnel_ws {

// `text` without leading and trailing Unicode white space (White_Space property).
std::string_view trim_unicode_space(std::string_view text) noexcept;

// ASCII letters lowered, everything else unchanged.
std::string ascii_lower(std::string_view text);

// Equal length and equal under ASCII case folding.
bool ascii_iequals(std::string_view a, std::string_view b) noexcept;

// The bytes as UTF-8 text, each byte that starts no well-formed character replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes) noexcept;

// A byte below 0x20 other than TAB, or 0x7F.
bool has_header_control_byte(std::string_view value) noexcept;

// Standard Base64 with padding.
std::string base64_encode(std::string_view bytes);

}  // namespace vuru::core::tunnel_ws
