#pragma once
// Events written as one JSON object tagged by "type": the members of a variant-based event type
// (the control stream's, the tunnel workers') list their tag and their members once,
//
//   struct Reconnecting {
//     std::uint64_t slot = 0;
//     std::uint64_t delay_seconds = 0;
//     static constexpr std::string_view json_tag = "reconnecting";
//     static constexpr auto json_fields = json::fields(json::field("slot", &Reconnecting::slot),
//                                                      json::field("delay_seconds", &Reconnecting::delay_seconds));
//   };
//
// and event_object writes {"type": "reconnecting", "slot": 1, "delay_seconds": 2}: "type" first,
// then the members in json_fields order, each by its codec (an absent optional as null, numbers
// as integers). Event members are texts, numbers, booleans and optionals of them, whose writing
// cannot fail.

#include <boost/json/object.hpp>

#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/json/codec.hpp"
#include "core/json/record.hpp"
#include "core/json/value_writer.hpp"

namespace vuru::core::json {

// The json_tag of the event that `events` holds.
template <class... Events>
std::string_view event_tag(const std::variant<Events...>& events) noexcept {
  return std::visit([](const auto& e) { return std::decay_t<decltype(e)>::json_tag; }, events);
}

template <class Event>
boost::json::object event_object(const Event& event) {
  ValueWriter writer;
  writer.begin_object();
  writer.key("type");
  writer.string(Event::json_tag);
  detail::apply_fields([&](const auto&... f) { (static_cast<void>(detail::write_member(writer, event, f)), ...); },
                       Event::json_fields);
  writer.end_object();
  boost::json::value written = writer.take();
  return std::move(written.as_object());
}

template <class... Events>
boost::json::object event_object(const std::variant<Events...>& events) {
  return std::visit([](const auto& e) { return event_object(e); }, events);
}

}  // namespace vuru::core::json
