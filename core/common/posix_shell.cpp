#include "core/common/posix_shell.hpp"

#include <cassert>

namespace vuru::core {
namespace {

// The scalar value of the well-formed UTF-8 sequence at `i` and its length; length 0 when the
// bytes there are not one.
std::size_t scalar_at(std::string_view s, std::size_t i, char32_t& out) noexcept {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  std::size_t length = 0;
  char32_t minimum = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    minimum = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    minimum = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    minimum = 0x10000;
  } else {
    return 0;
  }
  if (i + length > s.size()) return 0;
  char32_t c = b0 & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  out = c;
  return length;
}

}  // namespace

bool is_shell_text(std::string_view text) noexcept {
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const std::size_t length = scalar_at(text, i, c);
    if (length == 0) return false;
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
    if (c >= 0x7F && c <= 0x9F) return false;
    i += length;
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
    if (c == '\'') out.append("'\\''");
    else out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

std::string posix_shell_command(std::string_view program, const std::vector<std::vector<std::string>>& argument_lines) {
  std::string out(program);
  for (const auto& line : argument_lines) {
    out.append(" \\\n ");
    for (const auto& argument : line) out.append(" ").append(posix_single_quoted(argument));
  }
  return out;
}

}  // namespace vuru::core
