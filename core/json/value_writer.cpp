/*
 * Builds a value tree in place: each value goes straight into the innermost open container, or
 * becomes the root when none is open, and open_ holds pointers to the containers still being
 * filled.
 */
#include "core/json/value_writer.hpp"

#include <cassert>
#include <cmath>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

namespace vuru::core::json {

// Pointers into open containers stay valid: only the innermost one grows while it is open.
boost::json::value* ValueWriter::place(boost::json::value v) {
  if (open_.empty()) {
    root_ = std::move(v);
    return &root_;
  }
  boost::json::value& parent = *open_.back();
  if (auto* array = parent.if_array()) {
    array->push_back(std::move(v));
    return &array->back();
  }
  assert(parent.is_object());
  // A repeated key reuses its slot, so writing "a" as 1 and then as 2 leaves {"a":2} with the
  // member in its first position.
  auto& slot = parent.get_object()[key_];
  slot = std::move(v);
  return &slot;
}

void ValueWriter::begin_object() { open_.push_back(place(boost::json::object())); }
// Only remembers the name; the member appears once its value is placed, so key has to come before
// each value in an object.
void ValueWriter::key(std::string_view key) { key_.assign(key); }
void ValueWriter::end_object() { open_.pop_back(); }
void ValueWriter::begin_array() { open_.push_back(place(boost::json::array())); }
void ValueWriter::end_array() { open_.pop_back(); }
void ValueWriter::null() { place(nullptr); }
void ValueWriter::boolean(bool value) { place(value); }
void ValueWriter::string(std::string_view text) { place(boost::json::string(text)); }
void ValueWriter::unsigned_integer(std::uint64_t value) { place(value); }
void ValueWriter::signed_integer(std::int64_t value) { place(value); }
void ValueWriter::floating(double value) {
  if (std::isfinite(value)) place(value);
  else place(nullptr);
}
void ValueWriter::any(const boost::json::value& value) { place(value); }

}  // namespace vuru::core::json
