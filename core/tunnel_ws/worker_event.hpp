#pragma once
// WebSocketWorkerEvent: what a WebSocket tunnel worker reports, for the front end's worker view.
// JSON form: one compact object whose first member "type" is the variant's json_tag, then its
// json_fields in order (core/json/tagged_event.hpp).

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/field.hpp"
#include "core/tunnel_common/worker_events.hpp"

namespace vuru::core::tunnel_ws {

namespace worker_event {
// The lifecycle events every tunnel worker reports (Connecting, Registered, Shutdown, Disconnected,
// Reconnecting, Stopped), then this tunnel's own.
using namespace tunnel_common::worker_event;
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

// "connecting", "registered", "opening", "opened", "open_failed", "closed", "shutdown",
// "disconnected", "reconnecting", "stopped".
using WebSocketWorkerEvent =
    tunnel_common::WorkerEvent<worker_event::Opening, worker_event::Opened, worker_event::OpenFailed, worker_event::Closed>;

}  // namespace vuru::core::tunnel_ws
