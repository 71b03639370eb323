#pragma once
// JSON text laid out again without going through values: strings re-escaped as the Writer writes
// them, every number's text kept as written (1.50, 1e3, -0, integers of any length), members in the
// order written unless sorting by key is asked for. Of a repeated key the last value counts, at the
// place of the key's first member (or its key's place when sorted).

#include <string>
#include <string_view>

#include "core/common/result.hpp"
#include "core/json/error.hpp"

namespace vuru::core::json {

// `indented`: one member or element per line, two spaces per level, ": " after a key, empty
// containers as {} and []. `compact`: no white space at all.
enum class Spacing { indented, compact };
enum class KeyOrder { as_written, by_key };

// The text must hold one value with the readers' rules (only white space around it).
Result<std::string, Error> relaid_text(std::string_view text, Spacing spacing, KeyOrder order);

}  // namespace vuru::core::json
