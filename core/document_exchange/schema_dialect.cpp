/*
 * Tells apart two schema dialects, OpenAPI 3.0 and JSON Schema 2020-12, and rewrites schemas of
 * the first into the second. A dialect recorded on a stored item decides; without one, the schema
 * is searched for forms that only 2020-12 has. The upgrade works in place from the innermost
 * subschemas outwards, turning boolean bounds, nullable flags and a textual discriminator into
 * their newer forms. Objects that lose or gain members are sorted again, because erasing and
 * adding disturb the member order.
 */
#include "core/document_exchange/schema_dialect.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/document_exchange/schema_walk.hpp"
#include "core/document_exchange/values.hpp"

namespace vuru::core::document_exchange {
namespace {

// The mere presence of one of these decides, whatever its value.
constexpr std::array<std::string_view, 10> kOnly2020Keywords = {
    "$anchor", "$defs", "$dynamicAnchor", "$dynamicRef", "contentSchema", "dependentRequired", "dependentSchemas",
    "prefixItems", "unevaluatedItems", "unevaluatedProperties"};
// Keywords next to which `type` alone does not decide whether null passes.
constexpr std::array<std::string_view, 5> kCompositionKeywords = {"$ref", "allOf", "anyOf", "not", "oneOf"};
// Members that admit_null keeps on the outer schema when it wraps the rest in an "anyOf".
constexpr std::array<std::string_view, 9> kAnnotationKeywords = {
    "default", "deprecated", "description", "example", "examples", "externalDocs", "readOnly", "title", "writeOnly"};

// One such form at any depth decides for the whole schema. A type list or the type "null" counts,
// and so does a numeric exclusive bound: "exclusiveMaximum": 5 is the newer form,
// "exclusiveMaximum": true is not.
bool has_only_2020_form(const boost::json::value& schema) {
  const auto* object = schema.if_object();
  if (object == nullptr) return false;
  if (const auto* type = object->if_contains("type")) {
    if (type->is_array() || (type->is_string() && type->get_string() == "null")) return true;
  }
  for (auto key : {"exclusiveMaximum", "exclusiveMinimum"}) {
    if (const auto* bound = object->if_contains(key); bound != nullptr && bound->is_number()) return true;
  }
  for (auto key : kOnly2020Keywords) {
    if (object->contains(key)) return true;
  }
  bool found = false;
  // The visit cannot be broken off, but once `found` is set the remaining subschemas are no longer
  // searched.
  for_each_subschema(schema, [&found](const boost::json::value& sub) { found = found || has_only_2020_form(sub); });
  return found;
}

// Takes a boolean member out (erasing disturbs the member order); gives whether it was true.
bool take_flag(boost::json::object& object, std::string_view key, bool& changed) {
  const auto* value = object.if_contains(key);
  if (value == nullptr || !value->is_bool()) return false;
  // Read before the erase, which leaves `value` dangling. `changed` is only ever set, never
  // cleared, so what earlier steps reported is kept.
  const bool flag = value->get_bool();
  object.erase(key);
  changed = true;
  return flag;
}

// Gives whether the object changed (erasing disturbs the member order).
bool numeric_exclusive_bound(boost::json::object& object, std::string_view exclusive, std::string_view bound) {
  // With "maximum": 10, a true flag gives "exclusiveMaximum": 10 and no "maximum"; a false flag is
  // dropped and "maximum" stays. A true flag without a numeric bound has nothing to exclude and is
  // dropped too.
  const auto* value = object.if_contains(exclusive);
  if (value == nullptr || !value->is_bool()) return false;
  const auto* limit = object.if_contains(bound);
  if (value->get_bool() && limit != nullptr && limit->is_number()) {
    // The key is already present, so this inserts nothing and `limit` stays valid during the
    // assignment.
    object[exclusive] = *limit;
    object.erase(bound);
  } else {
    object.erase(exclusive);
  }
  return true;
}

bool contains_null(const boost::json::array& list) {
  return std::any_of(list.begin(), list.end(), [](const boost::json::value& v) { return v.is_null(); });
}

// Needs an object. A plain schema gets null added to its "type" and "enum"; a composed one becomes
// a choice between itself and null, since its other keywords could still refuse null.
void admit_null(boost::json::value& schema) {
  auto& object = schema.get_object();
  const bool is_composed = std::any_of(kCompositionKeywords.begin(), kCompositionKeywords.end(),
                                       [&object](std::string_view key) { return object.contains(key); });
  if (is_composed) {
    boost::json::object outer;
    // {"$ref": R, "description": D} becomes {"anyOf": [{"$ref": R}, {"type": "null"}],
    // "description": D}, so the description goes on covering the whole value.
    for (auto key : kAnnotationKeywords) {
      if (auto* value = object.if_contains(key)) {
        outer[key] = std::move(*value);
        object.erase(key);
      }
    }
    boost::json::array choices;
    choices.push_back(sort_object(std::move(object)));
    choices.push_back(boost::json::object{{"type", "null"}});
    outer["anyOf"] = std::move(choices);
    schema = sort_object(std::move(outer));
    return;
  }
  if (auto* type = object.if_contains("type")) {
    // "string" becomes ["string", "null"]. A type that already admits null is left alone, so null
    // is not listed twice.
    if (type->is_string() && type->get_string() != "null") {
      boost::json::array types;
      types.push_back(*type);
      types.push_back("null");
      *type = std::move(types);
    } else if (type->is_array() && !std::any_of(type->get_array().begin(), type->get_array().end(),
                                                [](const boost::json::value& v) { return v == "null"; })) {
      type->get_array().push_back("null");
    }
  }
  // Without a type every value passes but those `enum` leaves out.
  if (auto* list = object.if_contains("enum"); list != nullptr && list->is_array() && !contains_null(list->get_array())) {
    // The list would go on refusing null even where the type now admits it.
    list->get_array().push_back(nullptr);
  }
  schema = sort_object(std::move(object));
}

}  // namespace

std::string_view to_string(SchemaDialect dialect) noexcept {
  return dialect == SchemaDialect::json_schema_2020_12 ? "json-schema-2020-12" : "openapi-3.0";
}

// Compares with the same texts that record_schema_dialect writes. An unknown text counts as no
// record, which leaves the choice to detection.
std::optional<SchemaDialect> recorded_schema_dialect(const boost::json::value& item) noexcept {
  const auto* text = string_member(item, kSchemaDialectMember);
  if (text == nullptr) return std::nullopt;
  for (auto dialect : {SchemaDialect::openapi30, SchemaDialect::json_schema_2020_12}) {
    if (*text == to_string(dialect)) return dialect;
  }
  return std::nullopt;
}

// Marks the direct entries of both lists and overwrites an earlier record; entries that are no
// objects are skipped.
void record_schema_dialect(boost::json::value& document, SchemaDialect dialect) {
  for (auto key : {"operations", "schemas"}) {
    auto* list = document.is_object() ? document.get_object().if_contains(key) : nullptr;
    if (list == nullptr || !list->is_array()) continue;
    for (auto& item : list->get_array()) {
      auto* object = item.if_object();
      if (object == nullptr) continue;
      (*object)[kSchemaDialectMember] = to_string(dialect);
      item = sort_object(std::move(*object));
    }
  }
}

bool uses_json_schema_2020_12(const boost::json::value& schema) { return has_only_2020_form(schema); }

// A record wins over what the schema looks like. A schema taken as 2020-12 is not touched at all,
// so a "nullable" in it stays.
void write_in_2020_12(boost::json::value& schema, std::optional<SchemaDialect> recorded) {
  const SchemaDialect dialect =
      recorded.value_or(uses_json_schema_2020_12(schema) ? SchemaDialect::json_schema_2020_12 : SchemaDialect::openapi30);
  if (dialect == SchemaDialect::openapi30) upgrade_schema_to_2020_12(schema);
}

void upgrade_schema_to_2020_12(boost::json::value& schema) {
  if (!schema.is_object()) return;
  // Subschemas come first, while they still stand directly in this object; admit_null may move
  // them into an "anyOf" below.
  for_each_subschema(schema, [](boost::json::value& sub) { upgrade_schema_to_2020_12(sub); });
  auto& object = schema.get_object();
  bool changed = numeric_exclusive_bound(object, "exclusiveMaximum", "maximum");
  // The call stands before `|| changed` so that it runs even when the first bound has already
  // changed something.
  changed = numeric_exclusive_bound(object, "exclusiveMinimum", "minimum") || changed;
  if (auto* discriminator = object.if_contains("discriminator"); discriminator != nullptr && discriminator->is_string()) {
    // Copied out before the member is overwritten: "petType" becomes {"propertyName": "petType"}.
    boost::json::string name = discriminator->get_string();
    *discriminator = boost::json::object{{"propertyName", std::move(name)}};
  }
  // Both flags are taken out, whichever is set.
  const bool is_nullable = take_flag(object, "nullable", changed);
  const bool is_x_nullable = take_flag(object, "x-nullable", changed);
  if (is_nullable || is_x_nullable) {
    // Sorts the result itself, so only the other branch has to restore the order, as after a
    // "nullable": false that was merely dropped.
    admit_null(schema);
  } else if (changed) {
    schema = sort_object(std::move(object));
  }
}

}  // namespace vuru::core::document_exchange
