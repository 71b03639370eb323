#include "core/document_exchange/merge.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/document_exchange/conversion.hpp"
#include "core/document_exchange/import_pipeline.hpp"
#include "core/document_exchange/values.hpp"

namespace vuru::core::document_exchange {
namespace {

template <class Pred>
void erase_matching(boost::json::array& items, Pred pred) {
  auto end = std::remove_if(items.begin(), items.end(), pred);
  items.erase(end, items.end());
}

}  // namespace

CoreResult<boost::json::value> merge_import(const Uuid& project_id, const boost::json::value& current,
                                            const boost::json::value& imported) {
  if (auto r = validate_normalized_document(current); !r) return std::move(r).error();
  if (auto r = validate_normalized_document(imported); !r) return std::move(r).error();

  boost::json::value merged = current;
  auto& root = merged.get_object();
  auto& groups = root["groups"].get_array();
  auto& operations = root["operations"].get_array();
  auto& schemas = root["schemas"].get_array();

  std::unordered_map<std::string, std::string> group_index;
  for (const auto& group : groups) {
    const auto* id = string_member(group, "id");
    const auto* name = string_member(group, "name");
    if (id != nullptr && name != nullptr) group_index[ascii_lower(*name)] = std::string(*id);
  }
  std::unordered_map<std::string, std::string> group_mapping;
  for (const auto& group : imported.at("groups").get_array()) {
    const std::string_view id = string_or(group, "id", kDefaultGroupId);
    const std::string_view name = string_or(group, "name", kDefaultGroupName);
    std::string key = ascii_lower(name);
    std::string target;
    if (const auto found = group_index.find(key); found != group_index.end()) {
      target = found->second;
    } else {
      target = id == kDefaultGroupId ? std::string(kDefaultGroupId) : new_id();
      boost::json::object created;
      created["id"] = target;
      created["name"] = name;
      created["sort_order"] = static_cast<std::uint64_t>(groups.size());
      groups.push_back(std::move(created));
      group_index.emplace(std::move(key), target);
    }
    group_mapping[std::string(id)] = std::move(target);
  }

  // Operations: an index from (lower-cased method, path) to the live positions, so that each
  // imported operation removes its matches without a pass over the whole list.
  std::vector<boost::json::value> merged_operations;
  std::vector<bool> removed;
  std::unordered_multimap<std::string, std::size_t> live;
  auto operation_key = [](const boost::json::value& operation) -> std::optional<std::string> {
    const auto* m = string_member(operation, "method");
    const auto* p = string_member(operation, "path");
    if (m == nullptr || p == nullptr) return std::nullopt;
    return ascii_lower(*m) + '\n' + std::string(*p);
  };
  for (auto& existing : operations) {
    if (auto key = operation_key(existing)) live.emplace(std::move(*key), merged_operations.size());
    merged_operations.push_back(std::move(existing));
    removed.push_back(false);
  }
  for (const auto& source : imported.at("operations").get_array()) {
    boost::json::value operation = source;
    if (auto* object = operation.if_object()) {
      const std::string_view group_id = string_or(operation, "group_id", kDefaultGroupId);
      const auto found = group_mapping.find(std::string(group_id));
      (*object)["group_id"] = found != group_mapping.end() ? found->second : std::string(kDefaultGroupId);
      operation = sort_object(std::move(*object));
    }
    const std::string key = ascii_lower(string_or(operation, "method", "GET")) + '\n' + std::string(string_or(operation, "path", "/"));
    const auto [first, last] = live.equal_range(key);
    for (auto it = first; it != last; ++it) removed[it->second] = true;
    live.erase(first, last);
    // Only an operation with text method and path can be matched by a later one.
    if (operation_key(operation)) live.emplace(key, merged_operations.size());
    merged_operations.push_back(std::move(operation));
    removed.push_back(false);
  }
  operations.clear();
  for (std::size_t i = 0; i < merged_operations.size(); ++i) {
    if (!removed[i]) operations.push_back(std::move(merged_operations[i]));
  }

  for (const auto& schema : imported.at("schemas").get_array()) {
    const std::string_view name = string_or(schema, "name", "");
    erase_matching(schemas, [&](const boost::json::value& existing) {
      const auto* n = string_member(existing, "name");
      return n != nullptr && ascii_iequals(*n, name);
    });
    schemas.push_back(schema);
  }

  root["project_id"] = project_id.to_string();
  return boost::json::value(sort_object(std::move(root)));
}

}  // namespace vuru::core::document_exchange
