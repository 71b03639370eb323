#pragma once
// The HTTP token grammar (RFC 9110 tchar), shared by the areas that write header names and
// methods into generated text.

#include <string_view>

namespace vuru::core {

// Whether the text is a non-empty run of ASCII letters, digits and "!#$%&'*+-.^_`|~".
constexpr bool is_http_token(std::string_view text) noexcept {
  if (text.empty()) return false;
  for (const char ch : text) {
    const bool alnum = (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
    if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(ch) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace vuru::core
