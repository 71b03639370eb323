/*
 * Builds command text for pasting: posix_shell_command quotes each argument through
 * posix_single_quoted, while the program word goes in unquoted. is_shell_text is a separate check
 * that neither of them calls, so a caller has to run it itself.
 */
#include "core/common/posix_shell.hpp"

#include <cassert>

#include "base/utf8.hpp"

namespace vuru::core {
bool is_shell_text(std::string_view text) noexcept {
  for (std::size_t i = 0; i < text.size();) {
    const auto character = decode_utf8_character(text.substr(i));
    if (!character) return false;
    const char32_t c = character->scalar;
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
    if (c >= 0x7F && c <= 0x9F) return false;
    i += character->length;
  }
  return true;
}

std::string posix_single_quoted(std::string_view text) {
  // A NUL would end the argument early: no exec can pass one.
  assert(text.find('\0') == std::string_view::npos);
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('\'');
  for (const char c : text) {
    // For example, it's becomes 'it'\''s'.
    if (c == '\'') out.append("'\\''");
    else out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

std::string posix_shell_command(std::string_view program, const std::vector<std::vector<std::string>>& argument_lines) {
  std::string out(program);
  for (const auto& line : argument_lines) {
    // Adds only one of the line's two leading blanks; the other is the separator before its first
    // argument.
    out.append(" \\\n ");
    for (const auto& argument : line) out.append(" ").append(posix_single_quoted(argument));
  }
  return out;
}

}  // namespace vuru::core
