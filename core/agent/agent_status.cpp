/*
 * Moves a status snapshot from state to state by overwriting its fields in place. Control events
 * are dispatched through a visitor, while starts, stops and failed runs have functions of their
 * own. Each transition writes just the fields it decides and leaves the rest as earlier calls put
 * them, so calls must be applied in the order things happened.
 */
#include "core/agent/agent_status.hpp"

#include <chrono>

namespace vuru::core::agent {
namespace {

template <class T>
boost::json::value or_null(const std::optional<T>& value) {
  // An absent value still produces its key, with JSON null.
  if (!value) return nullptr;
  return boost::json::value(*value);
}

// Holds a reference to the caller's snapshot, so it must not outlive the call that applies the
// event.
struct Transition {
  AgentStatusSnapshot& s;
  std::int64_t now_ms;

  void operator()(const control::event::Connecting&) const {
    s.phase = phase::kStarting;
    s.control_state = control_state::kConnecting;
    s.last_error.reset();
  }
  // The phase is left alone: after Connecting it stays "starting" until Ready arrives.
  void operator()(const control::event::Connected& e) const {
    s.control_state = control_state::kConnected;
    s.connection_id = e.connection_id;
    s.expected_config_revision = e.expected_config_revision;
  }
  void operator()(const control::event::Ready& e) const {
    s.phase = phase::kRunning;
    s.control_state = control_state::kReady;
    s.connection_id = e.connection_id;
    s.applied_config_revision = e.applied_config_revision;
    s.last_error.reset();
    // A repeated Ready keeps the first time: ready at 1000 and again at 5000 stays 1000. After a
    // Disconnected has cleared it, a Ready at 9000 stores 9000.
    if (!s.ready_since_at_ms) s.ready_since_at_ms = now_ms;
  }
  // The tree the agent acts on has moved to a new revision during the session.
  void operator()(const control::event::ConfigApplied& e) const { s.applied_config_revision = e.config_revision; }
  // The phase is not touched here. The message stays in last_error through a following
  // Reconnecting, until Connecting or Ready clears it.
  void operator()(const control::event::Disconnected& e) const {
    s.control_state = control_state::kDisconnected;
    s.connection_id.reset();
    s.last_error = e.message;
  }
  void operator()(const control::event::Reconnecting&) const {
    s.phase = phase::kStarting;
    s.control_state = control_state::kReconnecting;
  }
  // Unlike a disconnect, this keeps the connection id.
  void operator()(const control::event::ServerShutdown& e) const {
    s.control_state = control_state::kReconnecting;
    s.last_error = e.reason;
  }
  void operator()(const control::event::SessionRevoked& e) const { terminated(e.message); }
  void operator()(const control::event::ConnectionReplaced& e) const { terminated(e.message); }
  void operator()(const control::event::DeviceRevoked& e) const { terminated(e.message); }
  void operator()(const control::event::Stopped&) const {
    s.phase = phase::kStopped;
    s.control_state = control_state::kDisconnected;
    s.connection_id.reset();
  }
  // Overload resolution prefers the exact non-template overloads above, so this takes just the
  // remaining events. A newly added event type would land here silently and change nothing.
  template <class Other>
  void operator()(const Other&) const {}

  // The event's message as it is, also when empty: the reason reaches the user through the
  // session-rejected notice instead.
  void terminated(const std::string& message) const {
    s.phase = phase::kFailed;
    s.control_state = control_state::kTerminated;
    s.connection_id.reset();
    s.last_error = message;
  }
};

// Between runs: no connection, no ready time, no registered worker.
void clear_run(AgentStatusSnapshot& status) {
  // last_error is left out because mark_stopped() must keep it; mark_starting() clears it
  // separately.
  status.connection_id.reset();
  status.ready_since_at_ms.reset();
  status.http_registered_workers = 0;
  status.websocket_registered_workers = 0;
}

void clear_ready_time_unless_ready(AgentStatusSnapshot& status) {
  if (status.control_state != control_state::kReady) status.ready_since_at_ms.reset();
}

}  // namespace

boost::json::object AgentStatusSnapshot::to_json() const {
  boost::json::object out;
  out["phase"] = phase;
  out["control_state"] = control_state;
  out["connection_id"] = or_null(connection_id);
  out["expected_config_revision"] = or_null(expected_config_revision);
  out["applied_config_revision"] = or_null(applied_config_revision);
  out["http_registered_workers"] = http_registered_workers;
  out["websocket_registered_workers"] = websocket_registered_workers;
  out["ready_since_at_ms"] = or_null(ready_since_at_ms);
  out["last_error"] = or_null(last_error);
  return out;
}

void apply_control_event(AgentStatusSnapshot& status, const control::ControlEvent& event, std::int64_t now_ms) {
  // The visitor must run first, since the next step tests the control_state it has just written.
  // That step spares each transition out of "ready" from clearing the time itself.
  std::visit(Transition{status, now_ms}, event.value);
  clear_ready_time_unless_ready(status);
}

void mark_starting(AgentStatusSnapshot& status) {
  status.phase = phase::kStarting;
  status.control_state = control_state::kConnecting;
  clear_run(status);
  status.last_error.reset();
}

void mark_stopping(AgentStatusSnapshot& status) { status.phase = phase::kStopping; }

void mark_stopped(AgentStatusSnapshot& status) {
  status.phase = phase::kStopped;
  status.control_state = control_state::kDisconnected;
  clear_run(status);
}

// The error text replaces any earlier one. A later mark_stopped() would keep that text but turn
// the phase to "stopped".
void mark_run_failed(AgentStatusSnapshot& status, const CoreError& error) {
  status.phase = phase::kFailed;
  status.control_state =
      error.is_transient_network_failure() ? control_state::kDisconnected : control_state::kTerminated;
  status.connection_id.reset();
  status.ready_since_at_ms.reset();
  status.last_error = error.display();
}

std::int64_t wall_clock_ms() noexcept {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // The cast truncates towards zero, so 1,999,999 microseconds give 1999. A clock set before the
  // epoch gives a negative count, which is raised to 0.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

}  // namespace vuru::core::agent
