/*
 * Turns pieces of a parsed API description into what a workspace stores: groups, status codes, a
 * chosen response and the path, query and header field lists. convert_parameters does the largest
 * part: it resolves each parameter, copies the schema facts with copy_field_schema_facts, inlines
 * the items and files the sorted field by its location. Tags become groups through
 * group_id_for_tag and add_group, which need the same group list and index throughout a run,
 * because duplicates are looked up in the index alone. An error from resolving or from drawing an
 * id ends the conversion at once, while parameters of the wrong kind are skipped.
 */
#include "core/document_exchange/conversion.hpp"

#include <array>

#include "core/common/text.hpp"
#include "core/credentials/names.hpp"
#include "core/document_exchange/references.hpp"
#include "core/document_exchange/values.hpp"
#include "core/json/writer.hpp"

namespace vuru::core::document_exchange {
namespace {

bool is_any(const boost::json::value&) { return true; }
bool is_number(const boost::json::value& v) { return v.is_number(); }
// Zero fails as well as negative numbers, since JSON Schema wants `multipleOf` above zero; 2 and
// 0.01 both pass.
bool is_positive_number(const boost::json::value& v) { return v.is_number() && v.to_number<double>() > 0; }
// Integers are held as signed or unsigned, so both kinds are tested: 3 fits, while -1 and the
// double 3.0 do not.
bool is_count(const boost::json::value& v) { return v.is_uint64() || (v.is_int64() && v.get_int64() >= 0); }
bool is_text(const boost::json::value& v) { return v.is_string(); }
bool is_flag(const boost::json::value& v) { return v.is_bool(); }
bool is_list(const boost::json::value& v) { return v.is_array(); }
bool is_schema(const boost::json::value& v) { return v.is_object() || v.is_bool(); }

struct FieldSchemaKeyword {
  std::string_view name;
  bool (*fits)(const boost::json::value&);
};
// The exclusive bounds are missing here because their meaning can depend on a second keyword;
// copy_exclusive_bound handles them. Keep the array size equal to the number of entries: a larger
// one still compiles and leaves an empty name with a null `fits` at the end.
constexpr std::array<FieldSchemaKeyword, 14> kFieldSchemaKeywords = {{
    {"const", is_any}, {"default", is_any}, {"enum", is_list}, {"format", is_text}, {"items", is_schema},
    {"maxItems", is_count}, {"maxLength", is_count}, {"maximum", is_number}, {"minItems", is_count},
    {"minLength", is_count}, {"minimum", is_number}, {"multipleOf", is_positive_number}, {"pattern", is_text},
    {"uniqueItems", is_flag},
}};

// An exclusive bound: a number as it stands; `true` beside a numeric bound (the older form)
// becomes that bound, which then no longer holds on its own.
void copy_exclusive_bound(const boost::json::object& from, std::string_view exclusive, std::string_view bound,
                          boost::json::object& to) {
  const auto* value = from.if_contains(exclusive);
  if (value == nullptr) return;
  if (value->is_number()) {
    to[exclusive] = *value;
    return;
  }
  // {"maximum": 10, "exclusiveMaximum": true} ends as {"exclusiveMaximum": 10}. With `false`, or
  // with no numeric bound beside it, the flag is dropped and a plain bound already in `to` stays.
  const auto* limit = from.if_contains(bound);
  if (value->is_bool() && value->get_bool() && limit != nullptr && limit->is_number()) {
    to[exclusive] = *limit;
    to.erase(bound);
  }
}

}  // namespace

void copy_field_schema_facts(const boost::json::value& from, boost::json::object& to) {
  const auto* source = from.if_object();
  if (source == nullptr) return;
  for (const auto& keyword : kFieldSchemaKeywords) {
    const auto* value = source->if_contains(keyword.name);
    if (value != nullptr && keyword.fits(*value)) to[keyword.name] = *value;
  }
  // These calls must follow the loop, which has already put a plain `maximum` or `minimum` into
  // `to`. The boolean form erases that copy; run earlier, it would leave the inclusive bound
  // standing beside the exclusive one.
  copy_exclusive_bound(*source, "exclusiveMaximum", "maximum", to);
  copy_exclusive_bound(*source, "exclusiveMinimum", "minimum", to);
}

boost::json::value default_group() {
  boost::json::object group;
  group["id"] = kDefaultGroupId;
  group["name"] = kDefaultGroupName;
  group["sort_order"] = std::uint64_t{0};
  return group;
}

std::string name_key(std::string_view name) { return unicode_lowercase(trim_unicode_whitespace(name)); }

CoreResult<std::string> group_id_for_tag(std::string_view tag, boost::json::array& groups, GroupIndex& index) {
  const std::string_view trimmed = trim_unicode_whitespace(tag);
  // Blank tags and the default group's exact name map to the fixed id without touching `groups` or
  // `index`.
  if (trimmed.empty() || trimmed == kDefaultGroupName) return std::string(kDefaultGroupId);
  std::string key = name_key(trimmed);
  if (const auto found = index.find(key); found != index.end()) return found->second;
  // An id is drawn only for a name not yet in the index, and before anything is changed, so a
  // failure leaves the list and the index as they were.
  VURU_TRY(id, new_id());
  return add_group(groups, index, std::move(key), std::move(id), trimmed);
}

std::string add_group(boost::json::array& groups, GroupIndex& index, std::string key, std::string id,
                      std::string_view name) {
  boost::json::object group;
  group["id"] = id;
  group["name"] = name;
  // Taken before the push, so it equals the new group's position: with one group present the next
  // one gets 1.
  group["sort_order"] = static_cast<std::uint64_t>(groups.size());
  groups.push_back(std::move(group));
  // `emplace` keeps an entry that already exists, so a second group filed under the same key is
  // appended, but lookups go on giving the first id.
  index.emplace(std::move(key), id);
  return id;
}

bool is_supported_http_method(std::string_view key) {
  static constexpr std::array<std::string_view, 7> kMethods = {"get", "put", "post", "delete", "options", "head", "patch"};
  const std::string lower = ascii_lower(key);
  for (auto method : kMethods) {
    if (lower == method) return true;
  }
  return false;
}

std::optional<PrimaryResponse> primary_response(const boost::json::object& responses) {
  for (std::string_view key : {"200", "201", "202", "204", "default"}) {
    if (const auto* found = responses.if_contains(key)) return PrimaryResponse{std::string(key), found};
  }
  if (responses.empty()) return std::nullopt;
  // Keys compare as text: of "404", "400" and "2XX" the last is chosen, because "2" sorts before
  // "4". The pointer returned stays usable only while `responses` is left unchanged.
  const boost::json::key_value_pair* smallest = nullptr;
  for (const auto& m : responses) {
    if (smallest == nullptr || m.key() < smallest->key()) smallest = &m;
  }
  return PrimaryResponse{std::string(smallest->key()), &smallest->value()};
}

boost::json::value status_code_from_key(std::string_view key) {
  std::string_view digits = key;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty()) return nullptr;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return nullptr;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the value never passes 655359 and a key of any length cannot
    // overflow. "+200" gives 200, "0404" gives 404; "2XX" and "default" give null.
    if (value > 65535) return nullptr;
  }
  return value;
}

// `type_from_parameter` says where the type facts stand: true reads them from the parameter itself
// and rewrites definition references, false reads them from its `schema` object when there is one.
CoreResult<FieldLists> convert_parameters(const boost::json::value& root, const boost::json::array& parameters,
                                          bool type_from_parameter) {
  FieldLists lists;
  for (const auto& element : parameters) {
    VURU_TRY(resolved, resolve_reference_target(root, element));
    const auto* parameter = resolved->if_object();
    if (parameter == nullptr) continue;
    std::string_view location;
    if (const auto* in = parameter->if_contains("in"); in != nullptr && in->is_string()) {
      location = in->get_string();
      if (location == "formData" || location == "body") continue;
    }
    // A parameter with a missing or other location, such as `cookie`, has no list and is dropped.
    boost::json::array* target = nullptr;
    if (location == "path") {
      target = &lists.path;
    } else if (location == "query") {
      target = &lists.query;
    } else if (location == "header") {
      target = &lists.header;
    } else {
      continue;
    }
    const boost::json::value* type_source = resolved;
    if (!type_from_parameter) {
      if (const auto* schema = parameter->if_contains("schema"); schema != nullptr && schema->is_object()) {
        type_source = schema;
      }
    }
    std::string example;
    if (const auto* own = parameter->if_contains("example")) {
      example = example_text(*own);
    } else if (const auto* from_type = member(*type_source, "example")) {
      example = example_text(*from_type);
    }
    // Path parameters count as required unless told otherwise, the rest as optional; an explicit
    // boolean overrides either default.
    bool required = location == "path";
    if (const auto* flag = parameter->if_contains("required"); flag != nullptr && flag->is_bool()) {
      required = flag->get_bool();
    }
    boost::json::object field;
    field.reserve(6);
    // The schema facts beside the type (items, format, enum, bounds...), so that an export
    // describes the parameter as the import read it.
    copy_field_schema_facts(*type_source, field);
    // Items given by reference are kept as the schema the reference names; items whose
    // reference leads nowhere are left out (the export then admits any items).
    if (auto* items = field.if_contains("items")) {
      if (auto inline_items = resolve_internal_reference(root, *items)) {
        // Rewritten only after resolving, because the references must still match the places
        // `root` keeps its schemas in.
        if (type_from_parameter) rewrite_definition_references(*inline_items);
        *items = std::move(*inline_items);
      } else {
        field.erase("items");
      }
    }
    // A credential field holds the facts of the models its schema refers to, not the references:
    // it keeps their texts, so that the portal knows those models for credential ones.
    const std::string_view name = string_or(*resolved, "name", "field");
    if (credentials::is_credential_name(name)) {
      // Read from the source schema and not from `field`, whose items may already have been
      // replaced by the schema they referred to.
      boost::json::value references = reference_texts(*type_source);
      if (type_from_parameter) rewrite_definition_references(references);
      if (!references.get_array().empty()) field["schema_refs"] = std::move(references);
    }
    field["description"] = string_or(*resolved, "description", "");
    field["example"] = example;
    VURU_TRY(field_id, new_id());
    field["id"] = std::move(field_id);
    field["name"] = name;
    field["required"] = required;
    field["type"] = string_or(*type_source, "type", "string");
    // The facts went in first and the fixed members after them, so the object is put in key order
    // only here.
    target->push_back(sort_object(std::move(field)));
  }
  return lists;
}

std::string example_text(const boost::json::value& value) {
  if (value.is_null()) return "";
  // Text comes back without quotes, so the string "5" and the number 5 give the same result.
  if (const auto* text = value.if_string()) return std::string(*text);
  std::string out;
  json::Writer writer(out);
  writer.any(value);
  return out;
}

}  // namespace vuru::core::document_exchange
