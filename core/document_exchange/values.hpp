#pragma once
// Small helpers over JSON values shared by the import and export code: typed member look-ups,
// coded document errors and new ids.

#include <boost/json/value.hpp>

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/common/ascii.hpp"
#include "core/error/core_error.hpp"

namespace vuru::core::document_exchange {

// The member `key` of `value` when `value` is an object holding it, else null.
const boost::json::value* member(const boost::json::value& value, std::string_view key) noexcept;
// The member as text / array / object when it has that type, else null.
const boost::json::string* string_member(const boost::json::value& value, std::string_view key) noexcept;
const boost::json::array* array_member(const boost::json::value& value, std::string_view key) noexcept;
const boost::json::object* object_member(const boost::json::value& value, std::string_view key) noexcept;

std::string_view string_or(const boost::json::value& value, std::string_view key, std::string_view fallback) noexcept;
// Length of the array member; 0 when it is missing or not an array.
std::size_t array_length(const boost::json::value& value, std::string_view key) noexcept;

// A fresh version 7 UUID in lower-case hyphenated text; DOCUMENT_IMPORT_TASK_FAILED when the random
// source fails.
CoreResult<std::string> new_id();

// The ApiDocument error with a code.
CoreError document_error(std::string_view code, std::string message);

// The variant that a command argument names: a string, or an object {"<name>": null}. A missing
// value, another form or an unknown name fails as the JSON readers do ("value is missing",
// "invalid type: expected string or map", "unknown variant `x`, expected ...").
CoreResult<std::size_t> variant_index_from_value(const boost::json::value* value,
                                                 std::span<const std::string_view> names);

// The same for an enumeration: `variants` in their order, each named by its to_string().
template <class Enum, std::size_t N>
CoreResult<Enum> variant_from_value(const boost::json::value* value, const std::array<Enum, N>& variants) {
  std::array<std::string_view, N> names;
  for (std::size_t i = 0; i < N; ++i) names[i] = to_string(variants[i]);
  auto index = variant_index_from_value(value, names);
  if (!index) return std::move(index).error();
  return variants[*index];
}

// The members of `object` sorted by key bytes; nested values are left as they are.
boost::json::object sort_object(boost::json::object object);

}  // namespace vuru::core::document_exchange
