#pragma once
// Structural checks of the JSON Schemas a document holds, and the `$ref` texts that name its data
// models ("#/components/schemas/{name}"). Pure functions; failures are client errors.

#include <boost/json/value.hpp>

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/error/core_error.hpp"

namespace vuru::core::api_document {

inline constexpr std::size_t kMaxSchemaDepth = 64;
inline constexpr std::string_view kModelRefPrefix = "#/components/schemas/";

using ModelNameSet = std::unordered_set<std::string>;
// Referenced model name -> the `$ref` text that named it first.
using ModelRefMap = std::map<std::string, std::string>;

bool is_schema_type_name(std::string_view text);
// Checks the keywords the document tools rely on; the first failure, depth first.
CoreResult<void> validate_json_schema(const boost::json::value& node, const ModelNameSet& names, std::size_t depth);
// The model name a `$ref` text names.
CoreResult<std::string> parse_model_ref(std::string_view ref);
// Adds every model name referenced inside `value` (arrays count as levels): every "$ref" member
// but those inside instance data (`example`, `examples`, `default`, `enum`, `const`) and the
// property and definition names of maps of named schemas (`properties`, `$defs` ...).
CoreResult<void> collect_model_refs(const boost::json::value& value, ModelRefMap& refs, std::size_t depth);

}  // namespace vuru::core::api_document
