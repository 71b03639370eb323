#include "core/document_exchange/conversion.hpp"

#include <array>

#include "core/common/text.hpp"
#include "core/document_exchange/references.hpp"
#include "core/document_exchange/values.hpp"
#include "core/json/writer.hpp"

namespace vuru::core::document_exchange {

boost::json::value default_group() {
  boost::json::object group;
  group["id"] = kDefaultGroupId;
  group["name"] = kDefaultGroupName;
  group["sort_order"] = std::uint64_t{0};
  return group;
}

std::string group_id_for_tag(std::string_view tag, boost::json::array& groups, GroupIndex& index) {
  const std::string_view trimmed = trim_unicode_whitespace(tag);
  if (trimmed.empty() || trimmed == kDefaultGroupName) return std::string(kDefaultGroupId);
  std::string key = ascii_lower(trimmed);
  if (const auto found = index.find(key); found != index.end()) return found->second;
  std::string id = new_id();
  boost::json::object group;
  group["id"] = id;
  group["name"] = trimmed;
  group["sort_order"] = static_cast<std::uint64_t>(groups.size());
  groups.push_back(std::move(group));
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
    if (value > 65535) return nullptr;
  }
  return value;
}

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
    bool required = location == "path";
    if (const auto* flag = parameter->if_contains("required"); flag != nullptr && flag->is_bool()) {
      required = flag->get_bool();
    }
    boost::json::object field;
    field.reserve(6);
    field["description"] = string_or(*resolved, "description", "");
    field["example"] = example;
    field["id"] = new_id();
    field["name"] = string_or(*resolved, "name", "field");
    field["required"] = required;
    field["type"] = string_or(*type_source, "type", "string");
    target->push_back(std::move(field));
  }
  return lists;
}

std::string example_text(const boost::json::value& value) {
  if (value.is_null()) return "";
  if (const auto* text = value.if_string()) return std::string(*text);
  std::string out;
  json::Writer writer(out);
  writer.any(value);
  return out;
}

}  // namespace vuru::core::document_exchange
