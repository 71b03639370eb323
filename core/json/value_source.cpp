/*
 * Serves reads from an already parsed value tree, one value at a time. pending_ points at the
 * value the next read takes: the root at first, later whatever next_key or next_element announced.
 * A begin call consumes that value and pushes a frame recording how far the container has been
 * walked; the matching end call pops it. Calls therefore have to nest like the data, and the
 * stored pointers all lead into the caller's tree.
 */
#include "core/json/value_source.hpp"

#include <algorithm>
#include <cassert>

#include "core/json/messages.hpp"

namespace vuru::core::json {
namespace {

// Compares keys as unsigned bytes with a prefix first: "Z" (0x5A) sorts before "a" (0x61), and "a"
// before "ab".
bool key_less(const boost::json::key_value_pair* a, const boost::json::key_value_pair* b) {
  return a->key() < b->key();
}

}  // namespace

boost::json::value sorted_by_key(const boost::json::value& value) {
  if (const auto* array = value.if_array()) {
    boost::json::array copy;
    copy.reserve(array->size());
    for (const auto& element : *array) copy.push_back(sorted_by_key(element));
    return copy;
  }
  if (const auto* object = value.if_object()) {
    // Sorting pointers leaves the source object untouched: for {"b":1,"a":2} they go from b, a to
    // a, b, and the copy is filled in that order.
    std::vector<const boost::json::key_value_pair*> members;
    members.reserve(object->size());
    for (const auto& member : *object) members.push_back(&member);
    std::sort(members.begin(), members.end(), key_less);
    boost::json::object copy;
    copy.reserve(members.size());
    for (const auto* member : members) copy.emplace(member->key(), sorted_by_key(member->value()));
    return copy;
  }
  return value;
}

// Hands out the pending value and clears it, so an announced value can be read once. It counts as
// consumed even when the caller then rejects its type.
Result<const boost::json::value*, Error> ValueSource::take() {
  // A reader asked for a member's value before any member was announced.
  if (pending_ == nullptr) return custom_error("value is missing");
  const boost::json::value* value = pending_;
  pending_ = nullptr;
  return value;
}

// The frame points at the members themselves, so the object must not change while the frame is
// open.
void ValueSource::push_object(const boost::json::object& object) {
  Frame frame;
  frame.members.reserve(object.size());
  for (const auto& member : object) frame.members.push_back(&member);
  if (order_ == MemberOrder::by_key) std::sort(frame.members.begin(), frame.members.end(), key_less);
  frames_.push_back(std::move(frame));
}

Result<ValueKind, Error> ValueSource::peek_kind() {
  if (pending_ == nullptr) return custom_error("value is missing");
  switch (pending_->kind()) {
    case boost::json::kind::null: return ValueKind::null;
    case boost::json::kind::bool_: return ValueKind::boolean;
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_: return ValueKind::number;
    case boost::json::kind::string: return ValueKind::string;
    case boost::json::kind::array: return ValueKind::array;
    case boost::json::kind::object: break;
  }
  return ValueKind::object;
}

Result<std::string, Error> ValueSource::read_string(std::string_view expected) {
  VURU_TRY(value, take());
  if (const auto* s = value->if_string()) return std::string(s->data(), s->size());
  return invalid_type(Unexpected::of(*value), expected);
}

Result<bool, Error> ValueSource::read_bool(std::string_view expected) {
  VURU_TRY(value, take());
  if (const auto* b = value->if_bool()) return *b;
  return invalid_type(Unexpected::of(*value), expected);
}

Result<Number, Error> ValueSource::read_number(std::string_view expected) {
  VURU_TRY(value, take());
  switch (value->kind()) {
    case boost::json::kind::int64: {
      const std::int64_t v = value->get_int64();
      // An int64 holding 5 is reported as unsigned 5, just like a uint64 holding 5; -5 stays
      // signed.
      return v >= 0 ? Number::of_unsigned(static_cast<std::uint64_t>(v)) : Number::of_signed(v);
    }
    case boost::json::kind::uint64: return Number::of_unsigned(value->get_uint64());
    case boost::json::kind::double_: return Number::of_float(value->get_double());
    default: return invalid_type(Unexpected::of(*value), expected);
  }
}

Result<void, Error> ValueSource::read_unit(std::string_view expected) {
  VURU_TRY(value, take());
  if (value->is_null()) return {};
  return invalid_type(Unexpected::of(*value), expected);
}

Result<bool, Error> ValueSource::take_null() {
  // A value other than null stays pending for the read that follows. With nothing pending the
  // answer is false, and that next read reports the missing value.
  if (pending_ == nullptr || !pending_->is_null()) return false;
  pending_ = nullptr;
  return true;
}

Result<boost::json::value, Error> ValueSource::read_any(MemberOrder order) {
  VURU_TRY(value, take());
  // The argument decides the order of the copy; order_ only governs how next_key walks.
  if (order == MemberOrder::by_key) return sorted_by_key(*value);
  return *value;
}

Result<void, Error> ValueSource::skip() {
  if (auto value = take(); !value) return std::move(value).error();
  return {};
}

Result<Compound, Error> ValueSource::begin_compound(std::string_view expected) {
  VURU_TRY(value, take());
  if (const auto* object = value->if_object()) {
    push_object(*object);
    return Compound::object;
  }
  if (const auto* array = value->if_array()) {
    // The non-null array pointer marks an array frame; object frames leave it null, even for an
    // empty object.
    frames_.push_back(Frame{array, {}, 0});
    return Compound::array;
  }
  return invalid_type(Unexpected::of(*value), expected);
}

Result<void, Error> ValueSource::begin_array(std::string_view expected) {
  VURU_TRY(value, take());
  const auto* array = value->if_array();
  if (array == nullptr) return invalid_type(Unexpected::of(*value), expected);
  frames_.push_back(Frame{array, {}, 0});
  return {};
}

Result<void, Error> ValueSource::begin_object(std::string_view expected) {
  VURU_TRY(value, take());
  const auto* object = value->if_object();
  if (object == nullptr) return invalid_type(Unexpected::of(*value), expected);
  push_object(*object);
  return {};
}

// Advances the frame and makes the member's value pending in one step, replacing a previous value
// that was never read. The returned key points into the tree.
Result<std::optional<std::string_view>, Error> ValueSource::next_key() {
  assert(!frames_.empty() && frames_.back().array == nullptr);
  Frame& frame = frames_.back();
  if (frame.next == frame.members.size()) return std::optional<std::string_view>{};
  const auto* member = frame.members[frame.next++];
  pending_ = &member->value();
  return std::optional<std::string_view>(member->key());
}

Result<bool, Error> ValueSource::next_element() {
  assert(!frames_.empty() && frames_.back().array != nullptr);
  Frame& frame = frames_.back();
  if (frame.next == frame.array->size()) return false;
  pending_ = &(*frame.array)[frame.next++];
  return true;
}

Result<void, Error> ValueSource::end_object() {
  assert(!frames_.empty());
  // The frame comes off before the check, so the enclosing container is innermost again even when
  // an error is returned.
  const Frame frame = std::move(frames_.back());
  frames_.pop_back();
  pending_ = nullptr;
  // next counts announced members, not values read: with three members and two next_key calls, 2 <
  // 3 gives a length error carrying 3.
  if (frame.next < frame.members.size()) return invalid_length(frame.members.size(), "fewer elements in map");
  return {};
}

Result<void, Error> ValueSource::end_array() {
  assert(!frames_.empty());
  const Frame frame = std::move(frames_.back());
  frames_.pop_back();
  pending_ = nullptr;
  if (frame.next < frame.array->size()) return invalid_length(frame.array->size(), "fewer elements in array");
  return {};
}

// Closes the object without checking for leftover members, so the error passed in is not replaced
// by a length error.
Error ValueSource::end_object_with(Error error) {
  frames_.pop_back();
  pending_ = nullptr;
  return error;
}

Error ValueSource::end_array_with(Error error) {
  frames_.pop_back();
  pending_ = nullptr;
  return error;
}

// Takes either a bare name or an object whose single member has the name as its key and null as
// its value: "on" or {"on":null}. An empty object fails on its size, {"on":1} on its value. The
// name is matched before the value is examined, so an unknown name is reported first.
Result<std::size_t, Error> ValueSource::read_variant(std::span<const std::string_view> names) {
  VURU_TRY(value, take());
  if (const auto* s = value->if_string()) return match_variant(std::string_view(*s), names);
  const auto* object = value->if_object();
  if (object == nullptr) return invalid_type(Unexpected::of(*value), "string or map");
  if (object->size() != 1)
    return invalid_value(Unexpected::of_kind(Unexpected::Kind::map), "map with a single key");
  const auto& member = *object->begin();
  VURU_TRY(index, match_variant(member.key(), names));
  if (!member.value().is_null()) return invalid_type(Unexpected::of(member.value()), "unit");
  return index;
}

}  // namespace vuru::core::json
