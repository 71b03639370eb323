#pragma once
// AgentStatusSnapshot: what the front end and the tray show of the agent (the `agent` member of the
// application snapshot and the payload of "agent-state"), and the rules that move it. The lifecycle
// (lifecycle.hpp) is its only writer; the functions here are the rules alone, without locks or
// publication, so that every writer applies the same ones.

#include <boost/json/object.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/control/control_event.hpp"
#include "core/error/core_error.hpp"

namespace vuru::core::agent {

namespace phase {
inline constexpr std::string_view kStopped = "stopped";
inline constexpr std::string_view kStarting = "starting";
inline constexpr std::string_view kRunning = "running";
inline constexpr std::string_view kStopping = "stopping";
inline constexpr std::string_view kFailed = "failed";
}  // namespace phase

namespace control_state {
inline constexpr std::string_view kDisconnected = "disconnected";
inline constexpr std::string_view kConnecting = "connecting";
inline constexpr std::string_view kConnected = "connected";
inline constexpr std::string_view kReady = "ready";
inline constexpr std::string_view kReconnecting = "reconnecting";
inline constexpr std::string_view kTerminated = "terminated";
}  // namespace control_state

struct AgentStatusSnapshot {
  std::string phase{phase::kStopped};
  std::string control_state{control_state::kDisconnected};
  std::optional<std::string> connection_id;
  std::optional<std::uint64_t> expected_config_revision;
  std::optional<std::uint64_t> applied_config_revision;
  std::uint64_t http_registered_workers = 0;
  std::uint64_t websocket_registered_workers = 0;
  std::optional<std::int64_t> ready_since_at_ms;  // when control_state last became "ready"
  std::optional<std::string> last_error;

  friend bool operator==(const AgentStatusSnapshot&, const AgentStatusSnapshot&) = default;

  // The nine members in this order; absent values as null, numbers as integers.
  boost::json::object to_json() const;
};

// Applies the row of `event` (connecting, connected, ready, config_applied (its revision becomes
// the applied one), disconnected, reconnecting, server_shutdown, the three revocations, stopped;
// every other event changes nothing), then clears ready_since_at_ms unless control_state is
// "ready". `now_ms` stamps a first ready.
void apply_control_event(AgentStatusSnapshot& status, const control::ControlEvent& event, std::int64_t now_ms);

// An agent start: "starting" / "connecting"; connection id, ready time and last error cleared;
// both worker counts 0; revisions kept.
void mark_starting(AgentStatusSnapshot& status);

// A stop that waits for the agent task: only the phase becomes "stopping".
void mark_stopping(AgentStatusSnapshot& status);

// The agent has stopped: "stopped" / "disconnected"; connection id and ready time cleared; both
// worker counts 0; last error and revisions kept.
void mark_stopped(AgentStatusSnapshot& status);

// An agent run that ended with `error` without being asked to stop: "failed", with control_state
// "disconnected" for a transient network failure and "terminated" otherwise; connection id and
// ready time cleared; last_error the error's display text.
void mark_run_failed(AgentStatusSnapshot& status, const CoreError& error);

// The current wall-clock time in whole milliseconds since the Unix epoch (0 before the epoch).
std::int64_t wall_clock_ms() noexcept;

}  // namespace vuru::core::agent
