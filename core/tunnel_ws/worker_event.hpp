#pragma once
// WebSocketWorkerEvent: what a WebSocket tunnel worker reports, for the front end's worker view.
// JSON form: one compact object whose first member "type" is the variant's json_tag, then its
// json_fields in order (core/json/tagged_event.hpp).

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json/field.hpp"
#include "core/tunnel_common/worker_events.hpp"

namespace vuru::core::tunnel_ws {

namespace worker_event {
// The lifecycle events every tunnel worker reports.
using tunnel_common::worker_event::Connecting;
using tunnel_common::worker_event::Registered;
using tunnel_common::worker_event::Shutdown;
using tunnel_common::worker_event::Disconnected;
using tunnel_common::worker_event::Reconnecting;
using tunnel_common::worker_event::Stopped;
struct Opening {
  std::uint64_t slot = 0;
  std::string worker_id;
  std::string websocket_id;
  std::string request_id;
  static constexpr std::string_view json_tag = "opening";
  static constexpr auto json_fields = json::fields(
      json::field("slot", &Opening::slot),
      json::field("worker_id", &Opening::worker_id),
      json::field("websocket_id", &Opening::websocket_id),
      json::field("request_id", &Opening::request_id));
};
struct Opened {
  std::uint64_t slot = 0;
  std::string worker_id;
  std::string websocket_id;
  static constexpr std::string_view json_tag = "opened";
  static constexpr auto json_fields = json::fields(
      json::field("slot", &Opened::slot),
      json::field("worker_id", &Opened::worker_id),
      json::field("websocket_id", &Opened::websocket_id));
};
struct OpenFailed {
  std::uint64_t slot = 0;
  std::string worker_id;
  std::string websocket_id;
  std::string error_code;
  static constexpr std::string_view json_tag = "open_failed";
  static constexpr auto json_fields = json::fields(
      json::field("slot", &OpenFailed::slot),
      json::field("worker_id", &OpenFailed::worker_id),
      json::field("websocket_id", &OpenFailed::websocket_id),
      json::field("error_code", &OpenFailed::error_code));
};
struct Closed {
  std::uint64_t slot = 0;
  std::string worker_id;
  std::string websocket_id;
  std::uint16_t close_code = 0;
  std::string reason;
  std::uint64_t upstream_bytes = 0;
  std::uint64_t downstream_bytes = 0;
  static constexpr std::string_view json_tag = "closed";
  static constexpr auto json_fields = json::fields(
      json::field("slot", &Closed::slot),
      json::field("worker_id", &Closed::worker_id),
      json::field("websocket_id", &Closed::websocket_id),
      json::field("close_code", &Closed::close_code),
      json::field("reason", &Closed::reason),
      json::field("upstream_bytes", &Closed::upstream_bytes),
      json::field("downstream_bytes", &Closed::downstream_bytes));
};
}  // namespace worker_event

class WebSocketWorkerEvent {
 public:
  using Variant = std::variant<worker_event::Connecting, worker_event::Registered, worker_event::Opening,
                               worker_event::Opened, worker_event::OpenFailed, worker_event::Closed,
                               worker_event::Shutdown, worker_event::Disconnected, worker_event::Reconnecting,
                               worker_event::Stopped>;

  template <class V, std::enable_if_t<std::is_constructible_v<Variant, V&&> &&
                                          !std::is_same_v<std::decay_t<V>, WebSocketWorkerEvent>, int> = 0>
  WebSocketWorkerEvent(V&& v) : v_(std::forward<V>(v)) {}  // NOLINT: each variant converts implicitly

  // "connecting", "registered", "opening", "opened", "open_failed", "closed", "shutdown",
  // "disconnected", "reconnecting", "stopped".
  std::string_view type() const noexcept;
  std::uint64_t slot() const noexcept;
  const Variant& variant() const noexcept { return v_; }
  template <class T> const T* get_if() const noexcept { return std::get_if<T>(&v_); }

  boost::json::value to_json() const;

 private:
  Variant v_;
};

}  // namespace vuru::core::tunnel_ws
