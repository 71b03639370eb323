#pragma once
// WebSocketWorkerEvent: what a WebSocket tunnel worker reports, for the front end's worker view.
// JSON form: one compact object whose first member "type" is the variant's tag, then its fields.

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vuru::core::tunnel_ws {

namespace worker_event {
struct Connecting { std::uint64_t slot = 0; };
struct Registered { std::uint64_t slot = 0; std::string worker_id; };
struct Opening { std::uint64_t slot = 0; std::string worker_id; std::string websocket_id; std::string request_id; };
struct Opened { std::uint64_t slot = 0; std::string worker_id; std::string websocket_id; };
struct OpenFailed { std::uint64_t slot = 0; std::string worker_id; std::string websocket_id; std::string error_code; };
struct Closed {
  std::uint64_t slot = 0;
  std::string worker_id;
  std::string websocket_id;
  std::uint16_t close_code = 0;
  std::string reason;
  std::uint64_t upstream_bytes = 0;
  std::uint64_t downstream_bytes = 0;
};
struct Shutdown { std::uint64_t slot = 0; std::string worker_id; std::string reason; std::string message; };
struct Disconnected { std::uint64_t slot = 0; std::optional<std::string> worker_id; std::string message; };
struct Reconnecting { std::uint64_t slot = 0; std::uint64_t delay_seconds = 0; };
struct Stopped { std::uint64_t slot = 0; };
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
