#pragma once
// HttpWorkerEvent: what an HTTP tunnel worker reports about itself, published on its manager's
// broadcast channel (1024 places) and forwarded to the front end as "vexlin://http-worker".

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/field.hpp"
#include "core/sync/broadcast.hpp"
#include "core/tunnel_common/worker_events.hpp"

namespace vuru::core::tunnel_http {

namespace event {
// The lifecycle events every tunnel worker reports (Connecting, Registered, Shutdown, Disconnected,
// Reconnecting, Stopped), then this tunnel's own.
using namespace tunnel_common::worker_event;
struct RequestStarted {
  std::uint64_t slot = 0;
  std::string worker_id;
  std::string request_id;
  static constexpr std::string_view json_tag = "request_started";
  static constexpr auto json_fields = json::fields(
      json::field("slot", &RequestStarted::slot),
      json::field("worker_id", &RequestStarted::worker_id),
      json::field("request_id", &RequestStarted::request_id));
};
struct RequestCompleted {
  std::uint64_t slot = 0;
  std::string worker_id;
  std::string request_id;
  std::uint32_t status_code = 0;
  std::string error_code;
  static constexpr std::string_view json_tag = "request_completed";
  static constexpr auto json_fields = json::fields(
      json::field("slot", &RequestCompleted::slot),
      json::field("worker_id", &RequestCompleted::worker_id),
      json::field("request_id", &RequestCompleted::request_id),
      json::field("status_code", &RequestCompleted::status_code),
      json::field("error_code", &RequestCompleted::error_code));
};
struct RequestCancelled {
  std::uint64_t slot = 0;
  std::string worker_id;
  std::string request_id;
  std::string reason;
  static constexpr std::string_view json_tag = "request_cancelled";
  static constexpr auto json_fields = json::fields(
      json::field("slot", &RequestCancelled::slot),
      json::field("worker_id", &RequestCancelled::worker_id),
      json::field("request_id", &RequestCancelled::request_id),
      json::field("reason", &RequestCancelled::reason));
};
}  // namespace event

// "connecting", "registered", "request_started", "request_completed", "request_cancelled", "shutdown",
// "disconnected", "reconnecting", "stopped".
using HttpWorkerEvent = tunnel_common::WorkerEvent<event::RequestStarted, event::RequestCompleted, event::RequestCancelled>;

using HttpWorkerEvents = sync::Broadcast<HttpWorkerEvent>;

}  // namespace vuru::core::tunnel_http
