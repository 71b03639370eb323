/*
 * Reads typed members out of JSON values, makes ids and coded errors, and puts objects into key
 * order. The look-ups all rest on member(): a missing key, a parent that is not an object and a
 * member of the wrong type come out alike as null, which string_or and array_length turn into a
 * default. The pointers and views lead into the caller's value, so they last no longer than it
 * does.
 */
#include "core/document_exchange/values.hpp"

#include <algorithm>
#include <vector>

#include "core/common/random_unavailable.hpp"
#include "core/common/uuid_v7.hpp"
#include "core/json/messages.hpp"

namespace vuru::core::document_exchange {

const boost::json::value* member(const boost::json::value& value, std::string_view key) noexcept {
  const auto* object = value.if_object();
  return object == nullptr ? nullptr : object->if_contains(key);
}

const boost::json::string* string_member(const boost::json::value& value, std::string_view key) noexcept {
  const auto* found = member(value, key);
  return found == nullptr ? nullptr : found->if_string();
}

const boost::json::array* array_member(const boost::json::value& value, std::string_view key) noexcept {
  const auto* found = member(value, key);
  return found == nullptr ? nullptr : found->if_array();
}

const boost::json::object* object_member(const boost::json::value& value, std::string_view key) noexcept {
  const auto* found = member(value, key);
  return found == nullptr ? nullptr : found->if_object();
}

// The fallback replaces a missing or non-text member, not an empty one: {"title": ""} yields "".
std::string_view string_or(const boost::json::value& value, std::string_view key, std::string_view fallback) noexcept {
  const auto* text = string_member(value, key);
  return text == nullptr ? fallback : std::string_view(*text);
}

std::size_t array_length(const boost::json::value& value, std::string_view key) noexcept {
  const auto* array = array_member(value, key);
  return array == nullptr ? 0 : array->size();
}

CoreResult<std::string> new_id() {
  const auto id = new_uuid_v7();
  if (!id) return document_error("DOCUMENT_IMPORT_TASK_FAILED", std::string(random_unavailable_message<"无法生成文档标识">));
  return id->to_string();
}

CoreError document_error(std::string_view code, std::string message) {
  return CoreError::api_document(std::string(code), std::move(message));
}

CoreResult<std::size_t> variant_index_from_value(const boost::json::value* value,
                                                 std::span<const std::string_view> names) {
  if (value == nullptr) return CoreError(errors::Json{json::Error{"value is missing"}});
  std::string_view name;
  if (const auto* text = value->if_string()) {
    // The size test guards begin() against an empty object. {"curl": null} names `curl`, while
    // {"curl": 1} and an object with two members are refused.
    name = *text;
  } else if (const auto* object = value->if_object(); object != nullptr && object->size() == 1 &&
                                                      object->begin()->value().is_null()) {
    name = object->begin()->key();
  } else {
    return CoreError(errors::Json{json::Error{"invalid type: expected string or map"}});
  }
  auto index = json::match_variant(name, names);
  if (!index) return CoreError(errors::Json{std::move(index).error()});
  return *index;
}

// One pass collects pointers to the members and checks their order; an object already in order is
// returned without being rebuilt.
boost::json::object sort_object(boost::json::object object) {
  std::vector<boost::json::key_value_pair*> members;
  members.reserve(object.size());
  bool sorted = true;
  for (auto& m : object) {
    if (!members.empty() && !(members.back()->key() < m.key())) sorted = false;
    members.push_back(&m);
  }
  if (sorted) return object;
  // Pointers are sorted, so no value moves yet. Keys are unique within an object, so there are no
  // ties to settle.
  std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) { return a->key() < b->key(); });
  // The result uses the same storage as the source, which lets the values be moved over rather
  // than copied.
  boost::json::object out(object.storage());
  out.reserve(members.size());
  for (auto* m : members) out.emplace(m->key(), std::move(m->value()));
  return out;
}

}  // namespace vuru::core::document_exchange
