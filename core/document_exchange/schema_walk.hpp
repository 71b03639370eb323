#pragma once
// The places where a JSON Schema holds further schemas, for the walks of the import and the
// export over stored schemas, and the keywords that hold data. Data keywords and extension
// members are never entered: a "$ref" or a `nullable` inside an example is data.
//
// The portal's redaction walks otherwise (portal_redaction.cpp): it enters every member that is
// not data, known keyword or not, since a credential may stand under any of them, and uses only
// the map keywords below to tell property names from keywords.

#include <boost/json/value.hpp>

#include <array>
#include <string_view>

namespace vuru::core::document_exchange {

// Members whose value is instance data, never a schema.
inline constexpr std::array<std::string_view, 5> kSchemaDataKeywords = {"const", "default", "enum", "example",
                                                                         "examples"};
// Members whose value is an object of schemas under names of the document's choosing.
inline constexpr std::array<std::string_view, 5> kSchemaMapKeywords = {"$defs", "definitions", "dependentSchemas",
                                                                        "patternProperties", "properties"};
// Members whose value is one schema (`items` may also be a list, the older tuple form).
inline constexpr std::array<std::string_view, 12> kSchemaKeywords = {
    "additionalItems", "additionalProperties", "contains", "contentSchema", "else", "if",
    "items", "not", "propertyNames", "then", "unevaluatedItems", "unevaluatedProperties"};
// Members whose value is a list of schemas.
inline constexpr std::array<std::string_view, 5> kSchemaListKeywords = {"allOf", "anyOf", "items", "oneOf",
                                                                         "prefixItems"};

// Calls `visit` on each direct subschema of `schema` (objects and booleans alike); a schema that
// is no object has none. `Value` is boost::json::value or its const form.
template <class Value, class Visit>
void for_each_subschema(Value& schema, Visit&& visit) {
  auto* object = schema.if_object();
  if (object == nullptr) return;
  for (auto key : kSchemaMapKeywords) {
    auto* map = object->if_contains(key);
    if (map == nullptr || !map->is_object()) continue;
    for (auto& m : map->get_object()) visit(m.value());
  }
  for (auto key : kSchemaKeywords) {
    auto* value = object->if_contains(key);
    if (value != nullptr && (value->is_object() || value->is_bool())) visit(*value);
  }
  for (auto key : kSchemaListKeywords) {
    auto* list = object->if_contains(key);
    if (list == nullptr || !list->is_array()) continue;
    for (auto& element : list->get_array()) visit(element);
  }
}

}  // namespace vuru::core::document_exchange
