#pragma once
// The lifecycle events that the HTTP and the WebSocket tunnel workers both report, in the JSON
// form of core/json/tagged_event.hpp. Each area's event variant adds its own traffic events.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/field.hpp"

namespace vuru::core::tunnel_common::worker_event {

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

}  // namespace vuru::core::tunnel_common::worker_event
