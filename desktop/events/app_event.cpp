/*
 * Maps event kinds to the names pages listen for and builds the JSON payloads sent under them.
 * Names come from one table indexed by the enumeration's value, and event_name adds the scheme
 * prefix to what topic finds.
 */
#include "desktop/events/app_event.hpp"

#include <array>

#include "core/json/optional_text.hpp"

namespace vuru::desktop::events {
namespace {

// Positions must follow EventKind: update_state has value 8 and picks "update-state". A kind
// inserted in the enumeration needs its topic at the same place, or later kinds get the wrong
// names.
constexpr std::array<std::string_view, 19> kTopics{
    "auth-state",        "agent-state",          "control",
    "http-worker",       "websocket-worker",     "websocket-inspector",
    "project-tree",      "capture",              "update-state",
    "local-routing-state", "realtime-state",     "realtime-refresh",
    "profile-state",     "device-stability-state", "document-keyring-state",
    "notification-center-state", "resource-usage", "content-workspace-state",
    "notification",
};

}  // namespace

std::optional<std::string_view> topic(EventKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  // session_invalidated has value 19, one past the last index, so it ends here with no topic.
  if (index >= kTopics.size()) return std::nullopt;
  return kTopics[index];
}

std::optional<std::string> event_name(EventKind kind) {
  auto t = topic(kind);
  if (!t) return std::nullopt;
  return "vexlin://" + std::string(*t);
}

boost::json::object AppNotification::to_json() const {
  boost::json::object o;
  o["level"] = level;
  o["code"] = code;
  o["message"] = message;
  return o;
}

boost::json::object RealtimeRefreshEvent::to_json() const {
  boost::json::object o;
  o["reason"] = reason;
  // An absent id is written as null, so the member is present in every payload.
  o["event_id"] = event_id ? boost::json::value(*event_id) : boost::json::value(nullptr);
  o["event_type"] = core::json::text_or_null(event_type);
  o["aggregate_type"] = core::json::text_or_null(aggregate_type);
  o["aggregate_id"] = core::json::text_or_null(aggregate_id);
  boost::json::array d;
  for (const std::string& s : domains) d.emplace_back(s);
  o["domains"] = std::move(d);
  return o;
}

AppEvent AppEvent::session_invalidated(std::string_view rejection) {
  return of(EventKind::session_invalidated, boost::json::string(rejection));
}

}  // namespace vuru::desktop::events
