#pragma once
// The conversions both importers share: the default group, tags to groups, the method test, the
// primary response, parameters to field lists and the text form of an example value.

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/error/core_error.hpp"

namespace vuru::core::document_exchange {

inline constexpr std::string_view kDefaultGroupId = "default";
inline constexpr std::string_view kDefaultGroupName = "默认分组";

// The key groups and models are told apart by, as the save does: the Unicode lower-case form of
// the trimmed name.
std::string name_key(std::string_view name);

// name_key of a tag -> group id, owned by one import run beside its group list.
using GroupIndex = std::unordered_map<std::string, std::string>;

boost::json::value default_group();
// The group id of `tag`, a new group when no group has its name yet.
CoreResult<std::string> group_id_for_tag(std::string_view tag, boost::json::array& groups, GroupIndex& index);
// Appends the group {id, name, sort_order: its place in `groups`} and files its id under `key` (the
// name's name_key); gives the id.
std::string add_group(boost::json::array& groups, GroupIndex& index, std::string key, std::string id,
                      std::string_view name);
bool is_supported_http_method(std::string_view key);

struct PrimaryResponse {
  std::string status_key;
  const boost::json::value* response = nullptr;  // inside the responses object
};
std::optional<PrimaryResponse> primary_response(const boost::json::object& responses);

// The status key as an unsigned 16-bit decimal ("+" allowed, leading zeros allowed), else null.
boost::json::value status_code_from_key(std::string_view key);

// Copies into `to` the schema keywords of `from` that a field keeps beside its type: items,
// format, enum, const, default, the bounds (minimum, maximum, exclusive bounds, multipleOf,
// lengths, item counts, uniqueItems) and pattern, each only when its value has a kind that
// keyword takes. Boolean exclusive bounds (Swagger 2.0, OpenAPI 3.0) become the numeric form.
// `items` is copied as it stands; `to` is left unsorted.
void copy_field_schema_facts(const boost::json::value& from, boost::json::object& to);

struct FieldLists {
  boost::json::array path;
  boost::json::array query;
  boost::json::array header;
};
// A field with a credential name whose schema holds references keeps their texts, each once, in
// an optional "schema_refs" list (Swagger's "#/definitions/" written as "#/components/schemas/").
CoreResult<FieldLists> convert_parameters(const boost::json::value& root, const boost::json::array& parameters,
                                          bool type_from_parameter);

// Null gives "", text itself, anything else its compact JSON text.
std::string example_text(const boost::json::value& value);

}  // namespace vuru::core::document_exchange
