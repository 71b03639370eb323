#pragma once
// Well-formed UTF-8: checking a text and writing a scalar value.

#include <string>
#include <string_view>

namespace vuru::core {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text) noexcept;

// Appends a Unicode scalar value (not a surrogate) as UTF-8.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace vuru::core
