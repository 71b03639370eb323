/*
 * Adds the position only when line is nonzero; otherwise gives the bare message.
 */
#include "core/json/error.hpp"

namespace vuru::core::json {

std::string Error::text() const {
  if (!has_position()) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace vuru::core::json
