#include "core/document_exchange/merge.hpp"

#include <optional>
#include <string>
#include <unordered_map>

#include "core/document_exchange/conversion.hpp"
#include "core/document_exchange/import_pipeline.hpp"
#include "core/document_exchange/values.hpp"

namespace vuru::core::document_exchange {
CoreResult<boost::json::value> merge_import(const Uuid& project_id, const boost::json::value& current,
                                            const boost::json::value& imported) {
  if (auto r = validate_normalized_document(current); !r) return std::move(r).error();
  if (auto r = validate_normalized_document(imported); !r) return std::move(r).error();

  // Everything of the current document but its operations and schemas is copied at once; of
  // those only what the import leaves in place is copied.
  boost::json::object root;
  for (const auto& m : current.get_object()) {
    if (m.key() != "operations" && m.key() != "schemas") root.emplace(m.key(), m.value());
  }
  auto& groups = root["groups"].get_array();
  const auto& current_operations = current.at("operations").get_array();
  const auto& current_schemas = current.at("schemas").get_array();
  const auto& imported_operations = imported.at("operations").get_array();
  const auto& imported_schemas = imported.at("schemas").get_array();

  GroupIndex group_index;
  for (const auto& group : groups) {
    const auto* id = string_member(group, "id");
    const auto* name = string_member(group, "name");
    if (id != nullptr && name != nullptr) group_index[name_key(*name)] = std::string(*id);
  }
  std::unordered_map<std::string, std::string> group_mapping;
  for (const auto& group : imported.at("groups").get_array()) {
    const std::string_view id = string_or(group, "id", kDefaultGroupId);
    const std::string_view name = string_or(group, "name", kDefaultGroupName);
    std::string key = name_key(name);
    std::string target;
    if (const auto found = group_index.find(key); found != group_index.end()) {
      target = found->second;
    } else {
      std::string group_id(kDefaultGroupId);
      if (id != kDefaultGroupId) {
        VURU_TRY(drawn, new_id());
        group_id = std::move(drawn);
      }
      target = add_group(groups, group_index, std::move(key), std::move(group_id), name);
    }
    group_mapping[std::string(id)] = std::move(target);
  }

  // Operations: each imported operation replaces those before it, current or imported, with its
  // lower-cased method and path (defaults "GET" and "/"); only one with text method and path can
  // be replaced. So an operation stays unless an imported one after it has its key.
  auto operation_key = [](const boost::json::value& operation) -> std::optional<std::string> {
    const auto* m = string_member(operation, "method");
    const auto* p = string_member(operation, "path");
    if (m == nullptr || p == nullptr) return std::nullopt;
    return ascii_lower(*m) + '\n' + std::string(*p);
  };
  // The last imported position of each replacing key.
  std::unordered_map<std::string, std::size_t> last_import;
  for (std::size_t i = 0; i < imported_operations.size(); ++i) {
    const auto& operation = imported_operations[i];
    last_import[ascii_lower(string_or(operation, "method", "GET")) + '\n' + std::string(string_or(operation, "path", "/"))] = i;
  }
  boost::json::array operations;
  operations.reserve(current_operations.size() + imported_operations.size());
  for (const auto& existing : current_operations) {
    if (auto key = operation_key(existing); key && last_import.contains(*key)) continue;
    operations.push_back(existing);
  }
  for (std::size_t i = 0; i < imported_operations.size(); ++i) {
    const auto& source = imported_operations[i];
    if (auto key = operation_key(source)) {
      const auto found = last_import.find(*key);
      if (found != last_import.end() && found->second > i) continue;
    }
    boost::json::value operation = source;
    if (auto* object = operation.if_object()) {
      const std::string_view group_id = string_or(operation, "group_id", kDefaultGroupId);
      const auto found = group_mapping.find(std::string(group_id));
      (*object)["group_id"] = found != group_mapping.end() ? found->second : std::string(kDefaultGroupId);
      operation = sort_object(std::move(*object));
    }
    operations.push_back(std::move(operation));
  }
  root["operations"] = std::move(operations);

  // Schemas the same way by name_key, as groups and as the save tells names apart, so that what
  // the merge keeps apart the save never refuses as equal; only one with a text name
  // can be replaced (an imported one without a name replaces those named "").
  std::unordered_map<std::string, std::size_t> last_schema;
  for (std::size_t i = 0; i < imported_schemas.size(); ++i) {
    last_schema[name_key(string_or(imported_schemas[i], "name", ""))] = i;
  }
  auto replaced_after = [&](const boost::json::value& schema, std::size_t position) {
    const auto* name = string_member(schema, "name");
    if (name == nullptr) return false;
    const auto found = last_schema.find(name_key(*name));
    return found != last_schema.end() && found->second >= position;
  };
  boost::json::array schemas;
  schemas.reserve(current_schemas.size() + imported_schemas.size());
  for (const auto& existing : current_schemas) {
    if (!replaced_after(existing, 0)) schemas.push_back(existing);
  }
  for (std::size_t i = 0; i < imported_schemas.size(); ++i) {
    if (!replaced_after(imported_schemas[i], i + 1)) schemas.push_back(imported_schemas[i]);
  }
  root["schemas"] = std::move(schemas);

  root["project_id"] = project_id.to_string();
  return boost::json::value(sort_object(std::move(root)));
}

}  // namespace vuru::core::document_exchange
