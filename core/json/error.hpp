#pragma once
// The JSON reader's and writer's error: a message and, when the fault has a place in a text, its
// 1-based line and column. Errors of readers that work on an already parsed value have no place.

#include <cstddef>
#include <string>

namespace vuru::core::json {

struct Error {
  std::string message;
  std::size_t line = 0;    // 0: no position
  std::size_t column = 0;

  bool has_position() const noexcept { return line != 0; }
  // "message" or "message at line L column C".
  std::string text() const;
};

}  // namespace vuru::core::json
