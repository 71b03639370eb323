/*
 * Walks UTF-8 text one scalar at a time to count characters and find forbidden ones, and builds
 * the checks for Host values and path prefixes on that walk. The walk itself does not refuse
 * malformed bytes: each stands for one character with the byte's own value. Both checks stop at
 * the first broken rule, so the order of their steps decides which fault a caller sees.
 */
#include "core/project_tree/text_rules.hpp"

#include "base/utf8.hpp"
#include "core/common/text.hpp"

namespace vuru::core::project_tree {
namespace {

// Decodes the scalar at `i` (by its shape) into `out` and returns its length in bytes; a broken
// sequence yields its first byte as the value with length 1, so scanning always moves on.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& out) noexcept {
  const auto character = decode_utf8_shape(s.substr(i));
  // The cast keeps a byte such as 0x85 at 133. A signed char would turn negative and become a huge
  // char32_t, which the control character ranges would miss.
  out = character ? character->scalar : static_cast<unsigned char>(s[i]);
  return character ? character->length : 1;
}

template <class Fn>
bool any_char(std::string_view text, Fn&& predicate) noexcept {
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    i += decode_at(text, i, c);
    if (predicate(c)) return true;
  }
  return false;
}

bool is_control(char32_t c) noexcept { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_authority_char(char c) noexcept {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  constexpr std::string_view kOthers = "!$&'()*+,-.:;=[]_~%";
  return kOthers.find(c) != std::string_view::npos;
}

bool is_http_authority(std::string_view value) noexcept {
  const std::size_t open = value.find('[');
  const std::size_t close = value.find(']');
  const bool has_brackets = open != std::string_view::npos || close != std::string_view::npos;
  // One bracket without the other is refused, as are "]" before "[" and a second bracket of either
  // kind.
  if (has_brackets) {
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return false;
    if (value.find('[', open + 1) != std::string_view::npos || value.find(']', close + 1) != std::string_view::npos)
      return false;
  }
  std::size_t colons_outside = 0;
  std::size_t colons_inside = 0;
  // A full IPv6 address has seven colons; one with "::" at an end can have eight, as in
  // 1:2:3:4:5:6:7::.
  constexpr std::size_t kMaxColonsInside = 8;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (!is_authority_char(c)) return false;
    const bool inside = has_brackets && i > open && i < close;
    // "[::1]:80" counts two colons inside and one outside and passes. A bare "::1" counts two
    // outside and is refused, so an IPv6 address needs its brackets.
    if (c == ':') ++(inside ? colons_inside : colons_outside);
    if (c == '%' && !inside) return false;
  }
  return colons_outside <= 1 && colons_inside <= kMaxColonsInside;
}

}  // namespace

std::size_t count_chars(std::string_view text) noexcept {
  std::size_t count = 0;
  // The count goes up once per decoded scalar while `i` moves by its bytes, so a two-byte "é"
  // counts as one.
  for (std::size_t i = 0; i < text.size(); ++count) {
    char32_t c = 0;
    i += decode_at(text, i, c);
  }
  return count;
}

bool has_control_character(std::string_view text) noexcept { return any_char(text, is_control); }

bool has_unsafe_character(std::string_view text) noexcept {
  return any_char(text, [](char32_t c) { return is_control(c) || c == 0x2028 || c == 0x2029 || c == '"' || c == '\''; });
}

std::optional<CustomHostFault> check_custom_host(std::string_view value) noexcept {
  const std::size_t chars = count_chars(value);
  if (chars < 1 || chars > kMaxCustomHostChars) return CustomHostFault::length;
  // Only the ends are trimmed here. Other white space inside the value, such as U+3000, is left to
  // the authority check, whose character set has none of its bytes.
  if (trim_unicode_whitespace(value).size() != value.size()) return CustomHostFault::format;
  if (value.find_first_of("/@\t\n\f\r ") != std::string_view::npos) return CustomHostFault::format;
  if (!is_http_authority(value)) return CustomHostFault::authority;
  return std::nullopt;
}

std::optional<PathPrefixFault> check_path_prefix(std::string_view prefix) noexcept {
  if (count_chars(prefix) > kMaxPathPrefixChars) return PathPrefixFault::too_long;
  // Must come before the next two tests: front() and back() need a non-empty text, and "/" would
  // otherwise count as a trailing slash.
  if (prefix.empty() || prefix == "/") return std::nullopt;
  if (prefix.front() != '/') return PathPrefixFault::no_leading_slash;
  if (prefix.back() == '/') return PathPrefixFault::trailing_slash;
  if (prefix.find_first_of("?#") != std::string_view::npos) return PathPrefixFault::query_or_fragment;
  if (has_control_character(prefix)) return PathPrefixFault::control_character;
  return std::nullopt;
}

}  // namespace vuru::core::project_tree
