#pragma once
// Bytes as hexadecimal text, two digits per byte, in lower or upper case.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vuru::core {

std::string hex_lower(std::string_view bytes);
std::string hex_upper(std::string_view bytes);

inline std::string hex_lower(std::span<const std::uint8_t> bytes) {
  return hex_lower(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}
inline std::string hex_upper(std::span<const std::uint8_t> bytes) {
  return hex_upper(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace vuru::core
