/*
 * Splits a Connection value at its commas and collects the names in a set, where lower-casing
 * makes "Close" and "close" one entry.
 */
#include "core/tunnel_common/connection_tokens.hpp"

#include "core/common/ascii.hpp"
#include "core/common/http_token.hpp"

namespace vuru::core::tunnel_common {
namespace {

std::string_view trim_blanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\n\f\r";
  const auto begin = text.find_first_not_of(kBlanks);
  if (begin == std::string_view::npos) return {};
  const auto end = text.find_last_not_of(kBlanks);
  return text.substr(begin, end - begin + 1);
}

}  // namespace

bool add_connection_tokens(std::string_view value, std::set<std::string>& names) {
  std::size_t at = 0;
  // `at` may equal the size after a trailing comma; the piece is then empty and skipped, so
  // "close," gives just "close".
  while (at <= value.size()) {
    const std::size_t comma = value.find(',', at);
    const std::string_view piece = trim_blanks(value.substr(at, comma == std::string_view::npos ? value.npos : comma - at));
    if (!piece.empty()) {
      // Names added earlier stay.
      if (!is_http_token(piece)) return false;
      names.insert(ascii_lower(piece));
    }
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  return true;
}

}  // namespace vuru::core::tunnel_common
