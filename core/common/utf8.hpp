#pragma once
// Well-formed UTF-8: checking a text, decoding it with replacements, and writing a scalar value.

#include <string>
#include <string_view>

namespace vuru::core {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text) noexcept;

// The text with each maximal ill-formed subpart (the longest run that could begin a well-formed
// sequence, at least one byte) replaced by U+FFFD; `replaced`, when given, says whether any was.
std::string decode_utf8_lossy(std::string_view bytes, bool* replaced = nullptr);

// Appends a Unicode scalar value (not a surrogate) as UTF-8.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace vuru::core
