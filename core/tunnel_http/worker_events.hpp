#pragma once
// HttpWorkerEvent: what an HTTP tunnel worker reports about itself, published on its manager's
// broadcast channel (1024 places) and forwarded to the front end as "vexlin://http-worker".

#include <boost/json/object.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json/field.hpp"
#include "core/tunnel_common/worker_events.hpp"
#include "core/sync/broadcast.hpp"

namespace vuru::core::tunnel_http {

namespace event {
// The lifecycle events every tunnel worker reports.
using tunnel_common::worker_event::Connecting;
using tunnel_common::worker_event::Registered;
using tunnel_common::worker_event::Shutdown;
using tunnel_common::worker_event::Disconnected;
using tunnel_common::worker_event::Reconnecting;
using tunnel_common::worker_event::Stopped;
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

class HttpWorkerEvent {
 public:
  using Variant = std::variant<event::Connecting, event::Registered, event::RequestStarted, event::RequestCompleted,
                               event::RequestCancelled, event::Shutdown, event::Disconnected, event::Reconnecting,
                               event::Stopped>;

  template <class V, std::enable_if_t<std::is_constructible_v<Variant, V&&> &&
                                          !std::is_same_v<std::decay_t<V>, HttpWorkerEvent>, int> = 0>
  HttpWorkerEvent(V&& v) : v_(std::forward<V>(v)) {}  // NOLINT: each variant converts implicitly

  // "connecting", "registered", "request_started", ...
  std::string_view type() const noexcept;
  std::uint64_t slot() const noexcept;
  const Variant& variant() const noexcept { return v_; }
  template <class T> const T* get_if() const noexcept { return std::get_if<T>(&v_); }

  // {"type": json_tag, json_fields in order} (core/json/tagged_event.hpp); an absent worker_id is null.
  boost::json::object to_json() const;
  // The compact JSON text of to_json().
  std::string to_json_text() const;

 private:
  Variant v_;
};

using HttpWorkerEvents = sync::Broadcast<HttpWorkerEvent>;

}  // namespace vuru::core::tunnel_http
