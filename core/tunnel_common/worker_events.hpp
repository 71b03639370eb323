#pragma once
// The lifecycle events that the HTTP and the WebSocket tunnel workers both report, and
// WorkerEvent, the event type each tunnel builds from them and its own traffic events, in the
// JSON form of core/json/tagged_event.hpp.

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/json/field.hpp"
#include "core/json/tagged_event.hpp"

namespace vuru::core::tunnel_common {
namespace worker_event {

struct Connecting {
  std::uint64_t slot = 0;
  static constexpr std::string_view json_tag = "connecting";
  static constexpr auto json_fields = json::fields(
      json::field("slot", &Connecting::slot));
};
struct Registered {
  std::uint64_t slot = 0;
  std::string worker_id;
  static constexpr std::string_view json_tag = "registered";
  static constexpr auto json_fields = json::fields(
      json::field("slot", &Registered::slot),
      json::field("worker_id", &Registered::worker_id));
};
struct Shutdown {
  std::uint64_t slot = 0;
  std::string worker_id;
  std::string reason;
  std::string message;
  static constexpr std::string_view json_tag = "shutdown";
  static constexpr auto json_fields = json::fields(
      json::field("slot", &Shutdown::slot),
      json::field("worker_id", &Shutdown::worker_id),
      json::field("reason", &Shutdown::reason),
      json::field("message", &Shutdown::message));
};
struct Disconnected {
  std::uint64_t slot = 0;
  std::optional<std::string> worker_id;
  std::string message;
  static constexpr std::string_view json_tag = "disconnected";
  static constexpr auto json_fields = json::fields(
      json::field("slot", &Disconnected::slot),
      json::field("worker_id", &Disconnected::worker_id),
      json::field("message", &Disconnected::message));
};
struct Reconnecting {
  std::uint64_t slot = 0;
  std::uint64_t delay_seconds = 0;
  static constexpr std::string_view json_tag = "reconnecting";
  static constexpr auto json_fields = json::fields(
      json::field("slot", &Reconnecting::slot),
      json::field("delay_seconds", &Reconnecting::delay_seconds));
};
struct Stopped {
  std::uint64_t slot = 0;
  static constexpr std::string_view json_tag = "stopped";
  static constexpr auto json_fields = json::fields(
      json::field("slot", &Stopped::slot));
};

}  // namespace worker_event

// One worker's event: a lifecycle event or one of the tunnel's `Traffic` events, each a struct with
// a `slot` member, a json_tag and json_fields.
template <class... Traffic>
class WorkerEvent {
 public:
  using Variant = std::variant<worker_event::Connecting, worker_event::Registered, Traffic..., worker_event::Shutdown,
                               worker_event::Disconnected, worker_event::Reconnecting, worker_event::Stopped>;

  template <class V, std::enable_if_t<std::is_constructible_v<Variant, V&&> &&
                                          !std::is_same_v<std::decay_t<V>, WorkerEvent>, int> = 0>
  WorkerEvent(V&& v) : v_(std::forward<V>(v)) {}  // NOLINT: each variant converts implicitly

  // The json_tag: "connecting", "registered", the traffic events' tags, "shutdown", "disconnected",
  // "reconnecting", "stopped".
  std::string_view type() const noexcept { return json::event_tag(v_); }
  // The worker's place in its manager's pool.
  std::uint64_t slot() const noexcept {
    return std::visit([](const auto& e) { return e.slot; }, v_);
  }
  const Variant& variant() const noexcept { return v_; }
  template <class T> const T* get_if() const noexcept { return std::get_if<T>(&v_); }

  // {"type": json_tag, json_fields in order}; an absent worker_id is null.
  boost::json::object to_json() const { return json::event_object(v_); }
  // The compact JSON text of to_json().
  std::string to_json_text() const { return boost::json::serialize(to_json()); }

 private:
  Variant v_;
};

}  // namespace vuru::core::tunnel_common
