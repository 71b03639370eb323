/*
 * Reads one value in the requested member order, then fails unless finish accepts what follows.
 */
#include "core/json/json.hpp"

namespace vuru::core::json {

Result<boost::json::value, Error> parse_value(std::string_view text, MemberOrder order) {
  TextSource src(text);
  VURU_TRY(value, src.read_any(order));
  if (auto r = src.finish(); !r) return std::move(r).error();
  return value;
}

}  // namespace vuru::core::json
