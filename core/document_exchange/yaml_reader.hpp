#pragma once
// YAML text into the JSON value model of the import: mappings become objects (members in
// ascending byte order of the keys, a repeated key keeps its last value), sequences arrays,
// scalars text, numbers, booleans or null. Plain scalars are resolved by the YAML 1.2 core
// schema; quoted scalars are text; keys are always their text ("200:" gives "200"). A CR that no
// LF follows is a line break, as CR LF and LF are.
//
// Bounded like the JSON reader: at most kMaxYamlNesting levels, counted after aliases are
// expanded. Aliases cannot make a small text large: the nodes and the scalar bytes of the value,
// every alias counting what it expands to, are each at most kYamlExpansionPerInputByte times the
// input's size (and at most kMaxYamlNodes nodes and kMaxYamlScalarBytes bytes). Each alias is
// counted before its copy is made, so a refused text costs no more than its budget.

#include <cstddef>
#include <functional>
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
// The most scalar text a value may hold: what a stored document workspace may hold in all.
inline constexpr std::size_t kMaxYamlScalarBytes = 64 * 1024 * 1024;
// Text without aliases holds about one node per two bytes and its scalars hold fewer bytes than
// it does, so this leaves ordinary use of anchors far inside the budget.
inline constexpr std::size_t kYamlExpansionPerInputByte = 100;

// Given the text of a decimal integer beyond the 64-bit ranges and the nearest double, the double
// to hold in its place.
using WideIntegerHook = std::function<double(std::string_view literal, double nearest)>;

// The error is the reader's own text (position included when there is one).
Result<boost::json::value, std::string> parse_yaml(std::string_view text, const WideIntegerHook& wide = {});

}  // namespace vuru::core::document_exchange
