#pragma once
// AppEvent: one state change published on the application's event channel and forwarded to every
// page as "vexlin://<topic>". Nineteen kinds are front-end topics; session-invalidated is internal
// and never reaches a page.

#include <boost/json/value.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync/broadcast.hpp"

namespace vuru::desktop::events {

// In the order of the enumeration.
enum class EventKind {
  auth_state,
  agent_state,
  control,
  http_worker,
  websocket_worker,
  websocket_inspector,
  project_tree,
  capture,
  update_state,
  local_routing_state,
  realtime_state,
  realtime_refresh,
  profile_state,
  device_stability_state,
  document_keyring_state,
  notification_center_state,
  resource_usage,
  content_workspace_state,
  notification,
  session_invalidated,  // internal: only the desktop's own event coordinator acts on it
};

// The topic of a front-end kind ("auth-state"); nothing for session_invalidated.
std::optional<std::string_view> topic(EventKind kind);
// "vexlin://" + the topic; nothing for session_invalidated.
std::optional<std::string> event_name(EventKind kind);

// The payload of the notification topic. JSON member order: level, code, message.
struct AppNotification {
  std::string level;  // "warning" or "error"
  std::string code;   // upper snake case, e.g. "EVENT_STREAM_LAGGED"
  std::string message;

  boost::json::object to_json() const;
};

// The payload of the realtime-refresh topic. The four event members are null for a catch-up
// reconciliation.
struct RealtimeRefreshEvent {
  std::string reason;  // "event" or "reconciliation"
  std::optional<std::uint64_t> event_id;
  std::optional<std::string> event_type;
  std::optional<std::string> aggregate_type;
  std::optional<std::string> aggregate_id;
  std::vector<std::string> domains;

  boost::json::object to_json() const;
};

// One published change: its kind and its payload as the JSON value the front end receives
// (publishers serialise their own payload types, in their member order). A session-invalidated
// event carries the server's rejection text as a JSON string.
struct AppEvent {
  EventKind kind;
  boost::json::value payload;

  static AppEvent of(EventKind kind, boost::json::value payload) { return AppEvent{kind, std::move(payload)}; }
  static AppEvent notification(const AppNotification& n) { return of(EventKind::notification, n.to_json()); }
  static AppEvent realtime_refresh(const RealtimeRefreshEvent& e) { return of(EventKind::realtime_refresh, e.to_json()); }
  static AppEvent session_invalidated(std::string_view rejection);
};

// The application's one event channel: 2048 places, drop-oldest, a lag report per slow receiver.
inline constexpr std::size_t kEventChannelCapacity = 2048;
using EventChannel = core::sync::Broadcast<AppEvent>;
using EventSender = EventChannel::Sender;
using EventReceiver = EventChannel::Receiver;

}  // namespace vuru::desktop::events
