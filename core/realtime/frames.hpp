#pragma once
// The realtime wire frames: JSON objects, one per WebSocket text message, tagged by "type".
// ClientFrame is what the client sends (ping, resume, ack); ServerFrame what the service sends
// (hello, resumed, event, pong, acked, error). A server frame may also come as an array: the tag,
// then the kind's fields in order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "core/common/result.hpp"
#include "core/common/uuid.hpp"
#include "core/error/core_error.hpp"
#include "core/json/json.hpp"
#include "core/realtime/events.hpp"

namespace vuru::core::realtime {

namespace client_frame {
struct Ping { std::optional<std::string> request_id; };
struct Resume { std::uint64_t after_event_id = 0; };
struct Ack { std::uint64_t event_id = 0; };
}  // namespace client_frame

using ClientFrame = std::variant<client_frame::Ping, client_frame::Resume, client_frame::Ack>;

// Compact JSON: "type" first, then "protocol_version" 1, then the kind's third member.
std::string client_frame_to_json(const ClientFrame& frame);

// Each server kind carries its tag as its first field, so the object form and the array form read
// through one record.
namespace server_frame {
struct Hello {
  std::string type;
  std::uint32_t protocol_version = 0;
  Uuid connection_id;
  Uuid user_id;
  Uuid device_id;
  std::uint64_t resume_after_event_id = 0;
  std::uint64_t heartbeat_interval_seconds = 0;
  std::uint64_t idle_timeout_seconds = 0;
  std::uint64_t max_frame_size = 0;
  std::string server_time;

  static constexpr std::string_view json_name = "Hello";
  static constexpr auto json_fields = json::fields(
      json::field("type", &Hello::type), json::field("protocol_version", &Hello::protocol_version),
      json::field("connection_id", &Hello::connection_id), json::field("user_id", &Hello::user_id),
      json::field("device_id", &Hello::device_id),
      json::field("resume_after_event_id", &Hello::resume_after_event_id),
      json::field("heartbeat_interval_seconds", &Hello::heartbeat_interval_seconds),
      json::field("idle_timeout_seconds", &Hello::idle_timeout_seconds),
      json::field("max_frame_size", &Hello::max_frame_size), json::field("server_time", &Hello::server_time));
};
struct Resumed {
  std::string type;
  std::uint32_t protocol_version = 0;
  std::uint64_t after_event_id = 0;
  static constexpr std::string_view json_name = "Resumed";
  static constexpr auto json_fields =
      json::fields(json::field("type", &Resumed::type), json::field("protocol_version", &Resumed::protocol_version),
                   json::field("after_event_id", &Resumed::after_event_id));
};
struct Event {
  std::string type;
  std::uint32_t protocol_version = 0;
  RealtimeBusinessEvent event;
  static constexpr std::string_view json_name = "Event";
  static constexpr auto json_fields =
      json::fields(json::field("type", &Event::type), json::field("protocol_version", &Event::protocol_version),
                   json::field("event", &Event::event));
};
struct Pong {
  std::string type;
  std::uint32_t protocol_version = 0;
  std::optional<std::string> request_id;
  std::string server_time;
  static constexpr std::string_view json_name = "Pong";
  static constexpr auto json_fields =
      json::fields(json::field("type", &Pong::type), json::field("protocol_version", &Pong::protocol_version),
                   json::field("request_id", &Pong::request_id), json::field("server_time", &Pong::server_time));
};
struct Acked {
  std::string type;
  std::uint32_t protocol_version = 0;
  std::uint64_t event_id = 0;
  static constexpr std::string_view json_name = "Acked";
  static constexpr auto json_fields =
      json::fields(json::field("type", &Acked::type), json::field("protocol_version", &Acked::protocol_version),
                   json::field("event_id", &Acked::event_id));
};
struct Error {
  std::string type;
  std::uint32_t protocol_version = 0;
  std::string code;
  std::string message;
  bool recoverable = false;
  static constexpr std::string_view json_name = "Error";
  static constexpr auto json_fields =
      json::fields(json::field("type", &Error::type), json::field("protocol_version", &Error::protocol_version),
                   json::field("code", &Error::code), json::field("message", &Error::message),
                   json::field("recoverable", &Error::recoverable));
};
}  // namespace server_frame

using ServerFrame = std::variant<server_frame::Hello, server_frame::Resumed, server_frame::Event,
                                 server_frame::Pong, server_frame::Acked, server_frame::Error>;

// One text message as a frame; the error text is for tests and logs only.
Result<ServerFrame, std::string> deserialize_server_frame(std::string_view text);

// REALTIME_PROTOCOL_VERSION_MISMATCH unless the frame carries version 1.
CoreResult<void> check_protocol_version(const ServerFrame& frame);

}  // namespace vuru::core::realtime
