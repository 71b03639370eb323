#pragma once
// PHP single-quoted string literals, as the code snippets write them: inside single quotes PHP
// reads every byte as it is but the backslash and the quote, which are escaped.

#include <string>
#include <string_view>

namespace vuru::core {

// The inside of the literal, without its quotes.
inline std::string php_single_quote_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out;
}

// The whole literal, quotes included.
inline std::string php_single_quoted(std::string_view text) { return "'" + php_single_quote_escape(text) + "'"; }

}  // namespace vuru::core
