#pragma once
// Byte tables for the character classes of the tunnels' text checks, read one byte at a time.

#include <array>
#include <string_view>

namespace vuru::core::tunnel_common {

using ByteSet = std::array<bool, 256>;

// ASCII letters and digits, and the bytes of `others`.
constexpr ByteSet alnum_and(std::string_view others) {
  ByteSet set{};
  for (unsigned char c = 'a'; c <= 'z'; ++c) set[c] = true;
  for (unsigned char c = 'A'; c <= 'Z'; ++c) set[c] = true;
  for (unsigned char c = '0'; c <= '9'; ++c) set[c] = true;
  for (char c : others) set[static_cast<unsigned char>(c)] = true;
  return set;
}

}  // namespace vuru::core::tunnel_common
