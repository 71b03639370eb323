/*
 * Walks JSON Schema values recursively, either to check keyword shapes and that each `$ref` names
 * a known model, or to gather the names referenced. Both walks carry a depth counter that turns
 * over-deep input into a client error, and both hand `$ref` texts to the same parser, so they
 * agree on which model a text means. The validator descends only through the keywords it lists,
 * while the collector follows all members except instance data. No state is kept between calls,
 * and the first failure ends a walk.
 */
#include "core/api_document/schema.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "core/api_document/errors.hpp"
#include "core/common/text.hpp"
#include "core/common/utf8.hpp"

namespace vuru::core::api_document {
namespace {

// The limit is written out in this text, so it has to change together with kMaxSchemaDepth.
constexpr std::string_view kTooDeep = "JSON Schema 嵌套层级不能超过 64 层";
// Each of these holds one schema, an object or a boolean. An `items` given as an array is
// therefore refused by the validator.
constexpr std::array<std::string_view, 9> kSchemaKeywords = {
    "items", "contains", "additionalProperties", "unevaluatedProperties", "propertyNames", "not", "if", "then", "else"};
constexpr std::array<std::string_view, 4> kArrayKeywords = {"allOf", "anyOf", "oneOf", "prefixItems"};
// `properties` is absent because the validator checks it in a branch of its own, ahead of
// `required`.
constexpr std::array<std::string_view, 4> kMapKeywords = {"$defs", "definitions", "patternProperties",
                                                          "dependentSchemas"};
// Keywords whose values are instance data, not schemas.
constexpr std::array<std::string_view, 5> kDataKeywords = {"example", "examples", "default", "enum", "const"};
// Keywords whose members are schemas under names of the document's choosing.
constexpr std::array<std::string_view, 5> kNamedSchemaKeywords = {"properties", "$defs", "definitions",
                                                                  "patternProperties", "dependentSchemas"};

// `depth` is the level of the member values, so callers pass their own level plus one. The map
// itself costs no level here, whereas collect_refs counts the map and then each schema in it.
CoreResult<void> validate_members(const boost::json::object& object, const ModelNameSet& names, std::size_t depth) {
  for (const auto& member : object) {
    if (auto r = validate_json_schema(member.value(), names, depth); !r) return r;
  }
  return {};
}

bool is_listed(std::string_view key, const auto& list) {
  return std::find(list.begin(), list.end(), key) != list.end();
}

// The walk of collect_model_refs. In a map of named schemas (`is_name_map`) the member keys are
// names, so neither "$ref" nor a data keyword means anything there.
CoreResult<void> collect_refs(const boost::json::value& value, ModelRefMap& refs, std::size_t depth, bool is_name_map) {
  // The comparison is strict: a value at depth 64 is still walked, one at 65 fails, even if it is
  // a plain number.
  if (depth > kMaxSchemaDepth) return client_error(kTooDeep);
  if (value.is_array()) {
    for (const auto& element : value.get_array()) {
      if (auto r = collect_refs(element, refs, depth + 1, false); !r) return r;
    }
    return {};
  }
  if (!value.is_object()) return {};
  const auto& object = value.get_object();
  if (const auto* ref = object.if_contains("$ref"); ref != nullptr && !is_name_map) {
    if (!ref->is_string()) return client_error("JSON Schema $ref 必须是字符串");
    auto name = parse_model_ref(ref->get_string());
    if (!name) return std::move(name).error();
    // The first text for a name wins. "#/components/schemas/User" followed by
    // "#/components/schemas/User/properties/id" leaves one entry, User, with the first text.
    refs.try_emplace(std::move(name).value(), std::string(ref->get_string()));
  }
  // Members in key order, whatever order the object holds them in.
  std::vector<const boost::json::key_value_pair*> members;
  for (const auto& member : object) members.push_back(&member);
  // Sorting makes the text kept for a name, and the error met first, independent of the order in
  // which members were inserted.
  std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) { return a->key() < b->key(); });
  for (const auto* member : members) {
    const std::string_view key = member->key();
    // An example or an enumerated value may well hold an object with a "$ref" member: it is data.
    if (!is_name_map && is_listed(key, kDataKeywords)) continue;
    // The flag covers one level only. In {"properties": {"default": {...}}} the inner `default` is
    // a property name, so its value is walked, and as an ordinary schema again.
    const bool holds_names = !is_name_map && is_listed(key, kNamedSchemaKeywords);
    if (auto r = collect_refs(member->value(), refs, depth + 1, holds_names); !r) return r;
  }
  return {};
}

}  // namespace

// The match is exact and case-sensitive: "integer" passes, "Integer" does not.
bool is_schema_type_name(std::string_view text) {
  static constexpr std::array<std::string_view, 7> kNames = {"null", "boolean", "object", "array",
                                                             "number", "string", "integer"};
  for (auto name : kNames) {
    if (name == text) return true;
  }
  return false;
}

// Keywords outside the lists are ignored, not refused. Keywords are checked in the fixed order of
// the code, but the members of a map in the object's own order.
CoreResult<void> validate_json_schema(const boost::json::value& node, const ModelNameSet& names, std::size_t depth) {
  if (depth > kMaxSchemaDepth) return client_error(kTooDeep);
  if (node.is_bool()) return {};
  if (!node.is_object()) return client_error("JSON Schema 节点必须是对象或布尔值");
  const auto& object = node.get_object();

  if (const auto* ref = object.if_contains("$ref")) {
    if (!ref->is_string()) return client_error("JSON Schema $ref 必须是字符串");
    auto name = parse_model_ref(ref->get_string());
    if (!name) return std::move(name).error();
    // The referenced model is looked up by name and not entered, so models that refer to each
    // other cannot make the walk loop. The keywords beside `$ref` are still checked below.
    if (!names.contains(*name)) return client_error_owned("JSON Schema 引用了不存在的数据模型 " + *name);
  }
  if (const auto* type = object.if_contains("type")) {
    bool valid = false;
    if (type->is_string()) {
      valid = is_schema_type_name(type->get_string());
    } else if (type->is_array() && !type->get_array().empty()) {
      // An array of type names must not be empty, and one bad element spoils it; a repeated name
      // passes.
      valid = true;
      for (const auto& element : type->get_array()) {
        if (!element.is_string() || !is_schema_type_name(element.get_string())) valid = false;
      }
    }
    if (!valid) return client_error("JSON Schema type 无效");
  }
  if (const auto* properties = object.if_contains("properties")) {
    if (!properties->is_object()) return client_error("JSON Schema properties 必须是对象");
    if (auto r = validate_members(properties->get_object(), names, depth + 1); !r) return r;
  }
  if (const auto* required = object.if_contains("required")) {
    if (!required->is_array()) return client_error("JSON Schema required 必须是数组");
    for (const auto& element : required->get_array()) {
      if (!element.is_string()) return client_error("JSON Schema required 只能包含字段名称字符串");
    }
  }
  for (auto key : kSchemaKeywords) {
    const auto* value = object.if_contains(key);
    if (value == nullptr) continue;
    // Tested before the recursion so that the message can name the keyword; the recursive call
    // would only report a bad node.
    if (!value->is_object() && !value->is_bool()) {
      return client_error_owned("JSON Schema " + std::string(key) + " 必须是对象或布尔值");
    }
    if (auto r = validate_json_schema(*value, names, depth + 1); !r) return r;
  }
  for (auto key : kArrayKeywords) {
    const auto* value = object.if_contains(key);
    if (value == nullptr) continue;
    if (!value->is_array()) return client_error_owned("JSON Schema " + std::string(key) + " 必须是数组");
    for (const auto& element : value->get_array()) {
      if (auto r = validate_json_schema(element, names, depth + 1); !r) return r;
    }
  }
  for (auto key : kMapKeywords) {
    const auto* value = object.if_contains(key);
    if (value == nullptr) continue;
    if (!value->is_object()) return client_error_owned("JSON Schema " + std::string(key) + " 必须是对象");
    if (auto r = validate_members(value->get_object(), names, depth + 1); !r) return r;
  }
  return {};
}

// Takes the first path segment after the prefix as the name and ignores what follows:
// "#/components/schemas/a~1b/properties/id" gives "a/b".
CoreResult<std::string> parse_model_ref(std::string_view ref) {
  if (!ref.starts_with(kModelRefPrefix)) return client_error("JSON Schema 只能引用当前文档的数据模型");
  auto rest = ref.substr(kModelRefPrefix.size());
  const auto slash = rest.find('/');
  // Without a slash `slash` is npos and the whole rest becomes the segment. The split comes before
  // decoding, so an encoded slash, "%2F", stays part of the name.
  const auto segment = rest.substr(0, slash);
  if (segment.empty()) return client_error("JSON Schema 数据模型引用不能为空");
  const auto decoded = percent_decode(segment);
  if (!core::is_valid_utf8(decoded)) return client_error("JSON Schema 数据模型引用编码无效");
  std::string name;
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    if (decoded[i] != '~') {
      name += decoded[i];
      continue;
    }
    // A '~' at the very end yields '\0' here and so falls into the error branch. Each escape is
    // decoded once: "~01" becomes "~1", not "/".
    const char next = i + 1 < decoded.size() ? decoded[i + 1] : '\0';
    if (next == '0') {
      name += '~';
    } else if (next == '1') {
      name += '/';
    } else {
      return client_error("JSON Schema 引用包含无效 JSON Pointer 转义");
    }
    ++i;
  }
  // The earlier test saw the raw segment; decoding can still leave a blank name, as with "%20".
  if (is_blank(name)) return client_error("JSON Schema 数据模型引用不能为空");
  return name;
}

// Names already in `refs` stay, so several calls can add to one map. After an error the map keeps
// what was found before it.
CoreResult<void> collect_model_refs(const boost::json::value& value, ModelRefMap& refs, std::size_t depth) {
  return collect_refs(value, refs, depth, /*is_name_map=*/false);
}

}  // namespace vuru::core::api_document
