#pragma once
// HttpWorkerEvent: what an HTTP tunnel worker reports about itself, published on its manager's
// broadcast channel (1024 places) and forwarded to the front end as "vexlin://http-worker".

#include <boost/json/object.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/sync/broadcast.hpp"

namespace vuru::core::tunnel_http {

namespace event {
struct Connecting { std::uint64_t slot = 0; };
struct Registered { std::uint64_t slot = 0; std::string worker_id; };
struct RequestStarted { std::uint64_t slot = 0; std::string worker_id; std::string request_id; };
struct RequestCompleted {
  std::uint64_t slot = 0;
  std::string worker_id;
  std::string request_id;
  std::uint32_t status_code = 0;
  std::string error_code;
};
struct RequestCancelled { std::uint64_t slot = 0; std::string worker_id; std::string request_id; std::string reason; };
struct Shutdown { std::uint64_t slot = 0; std::string worker_id; std::string reason; std::string message; };
struct Disconnected { std::uint64_t slot = 0; std::optional<std::string> worker_id; std::string message; };
struct Reconnecting { std::uint64_t slot = 0; std::uint64_t delay_seconds = 0; };
struct Stopped { std::uint64_t slot = 0; };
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

  // {"type": tag, fields in declaration order}; an absent worker_id is null.
  boost::json::object to_json() const;
  // The compact JSON text of to_json().
  std::string to_json_text() const;

 private:
  Variant v_;
};

using HttpWorkerEvents = sync::Broadcast<HttpWorkerEvent>;

}  // namespace vuru::core::tunnel_http
