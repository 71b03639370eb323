#pragma once
// YAML text into the JSON value model of the import: mappings become objects (members in
// ascending byte order of the keys, a repeated key keeps its last value), sequences arrays,
// scalars text, numbers, booleans or null. Plain scalars are resolved by the YAML 1.2 core
// schema; quoted scalars are text; keys are always their text ("200:" gives "200").
//
// Bounded like the JSON reader: at most kMaxYamlNesting levels, counted after aliases are
// expanded, and at most kMaxYamlNodes nodes in all, every alias counting the nodes it expands to.

#include <cstddef>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "core/common/result.hpp"
#include "core/json/text_source.hpp"

namespace vuru::core::document_exchange {

// The JSON reader's bound: containers nested at most this deep.
inline constexpr std::size_t kMaxYamlNesting = json::TextSource::kMaxNestingDepth;
// What 16 MiB of YAML can hold without aliases.
inline constexpr std::size_t kMaxYamlNodes = 8 * 1024 * 1024;

// The error is the reader's own text (position included when there is one).
Result<boost::json::value, std::string> parse_yaml(std::string_view text);

}  // namespace vuru::core::document_exchange
