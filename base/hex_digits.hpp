#pragma once
// The hexadecimal digits, for every place that writes a number or a byte in hex
// (core/common/hex.hpp turns whole byte strings into hex).

#include <cstdint>
#include <string>
#include <string_view>

namespace vuru {

inline constexpr std::string_view kLowerHexDigits = "0123456789abcdef";
inline constexpr std::string_view kUpperHexDigits = "0123456789ABCDEF";

// Appends `byte` as two digits of `digits` (kLowerHexDigits or kUpperHexDigits).
inline void append_hex_byte(std::string& out, std::uint8_t byte, std::string_view digits = kLowerHexDigits) {
  out.push_back(digits[byte >> 4]);
  out.push_back(digits[byte & 0x0F]);
}

}  // namespace vuru
