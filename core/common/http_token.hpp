#pragma once
// The HTTP token grammar (RFC 9110 tchar): header names and methods, as the tunnels check them
// and as the areas that write them into generated text do.

#include <array>
#include <string_view>

namespace vuru::core {

namespace detail {
// The token bytes, read one byte at a time: ASCII letters, digits and "!#$%&'*+-.^_`|~".
inline constexpr std::array<bool, 256> kHttpTokenBytes = [] {
  std::array<bool, 256> set{};
  for (unsigned char c = 'a'; c <= 'z'; ++c) set[c] = true;
  for (unsigned char c = 'A'; c <= 'Z'; ++c) set[c] = true;
  for (unsigned char c = '0'; c <= '9'; ++c) set[c] = true;
  for (char c : std::string_view("!#$%&'*+-.^_`|~")) set[static_cast<unsigned char>(c)] = true;
  return set;
}();
}  // namespace detail

// Whether the text is a non-empty run of token bytes.
constexpr bool is_http_token(std::string_view text) noexcept {
  if (text.empty()) return false;
  for (const char ch : text) {
    if (!detail::kHttpTokenBytes[static_cast<unsigned char>(ch)]) return false;
  }
  return true;
}

}  // namespace vuru::core
