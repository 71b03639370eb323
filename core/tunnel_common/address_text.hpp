#pragma once
// The characters an IPv4 or IPv6 address may be written with, for texts checked before an address
// parser sees them (inet_pton and the parsers built on it stop at the first NUL).

#include <algorithm>
#include <string_view>

namespace vuru::core::tunnel_common {

// True when every byte of `text` is a hexadecimal digit, '.' or ':' (no NUL, blank or zone id).
inline bool has_only_address_characters(std::string_view text) noexcept {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.' || c == ':';
  });
}

}  // namespace vuru::core::tunnel_common
