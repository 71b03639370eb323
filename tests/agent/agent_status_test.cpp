/*
 * Checks how an agent's status snapshot changes as control events and lifecycle marks are applied
 * to it, and how it is written as JSON. Each test changes one snapshot in place through free
 * functions, so a check depends on the calls before it in the same test. Phase, control state,
 * connection id, last error and ready time are compared together through expect_status, while
 * revisions and worker counts are checked on their own. Times are passed in as plain milliseconds,
 * so the expected ready times are exact.
 */
#include "core/agent/agent_status.hpp"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

namespace vuru::core::agent {
namespace {

namespace ev = control::event;

// Two distinct times, so that a ready time that was kept (1000) can be told from one that was
// stamped anew (2000).
constexpr std::int64_t kFirstReady = 1'000;
constexpr std::int64_t kLater = 2'000;

// An optional given as {} means that the field must be empty, not that it goes unchecked.
struct Expected {
  std::string phase;
  std::string control_state;
  std::optional<std::string> connection_id;
  std::optional<std::string> last_error;
  std::optional<std::int64_t> ready_since_at_ms;
};

void expect_status(const AgentStatusSnapshot& s, const Expected& e) {
  EXPECT_EQ(s.phase, e.phase);
  EXPECT_EQ(s.control_state, e.control_state);
  EXPECT_EQ(s.connection_id, e.connection_id);
  EXPECT_EQ(s.last_error, e.last_error);
  EXPECT_EQ(s.ready_since_at_ms, e.ready_since_at_ms);
}

// One agent's life as the control events move it, step by step.
TEST(AgentStatusTest, ControlEventsMoveTheStatusByTheTransitionTable) {
  // `now` shows up in the result only when a ready event finds no ready time yet.
  struct Step {
    const char* name;
    control::ControlEvent event;
    std::int64_t now;
    Expected after;
  };
  // The rows build on one another, so their order matters. The ready time is 1000 after the first
  // ready, stays 1000 through an apply and a second ready at 2000, is dropped by the disconnect,
  // and so becomes 2000 at the next session's ready. An empty last error differs from none: the
  // revocation leaves "" and the stop keeps it.
  const std::vector<Step> steps = {
      {"connecting clears the last error", ev::Connecting{}, 0, {"starting", "connecting", {}, {}, {}}},
      {"connected keeps the phase", ev::Connected{"c1", 4}, 0, {"starting", "connected", "c1", {}, {}}},
      {"ready stamps the time", ev::Ready{"c1", 4}, kFirstReady, {"running", "ready", "c1", {}, kFirstReady}},
      {"an apply keeps the ready time", ev::ConfigApplied{5}, kLater, {"running", "ready", "c1", {}, kFirstReady}},
      {"a repeated ready keeps the first time", ev::Ready{"c1", 5}, kLater, {"running", "ready", "c1", {}, kFirstReady}},
      {"disconnected keeps the phase", ev::Disconnected{"服务端协议错误：服务端关闭了ControlStream"}, kLater,
       {"running", "disconnected", {}, "服务端协议错误：服务端关闭了ControlStream", {}}},
      {"reconnecting keeps the error", ev::Reconnecting{1}, kLater,
       {"starting", "reconnecting", {}, "服务端协议错误：服务端关闭了ControlStream", {}}},
      {"connecting again", ev::Connecting{}, kLater, {"starting", "connecting", {}, {}, {}}},
      {"connected again", ev::Connected{"c2", 5}, kLater, {"starting", "connected", "c2", {}, {}}},
      {"ready again stamps anew", ev::Ready{"c2", 5}, kLater, {"running", "ready", "c2", {}, kLater}},
      {"server shutdown keeps the connection id", ev::ServerShutdown{"maintenance", 120}, kLater,
       {"running", "reconnecting", "c2", "maintenance", {}}},
      {"other events change nothing", ev::ProjectStopped{"p", 1, "r", "m"}, kLater,
       {"running", "reconnecting", "c2", "maintenance", {}}},
      {"a revocation with an empty message", ev::SessionRevoked{"SESSION_REVOKED", ""}, kLater,
       {"failed", "terminated", {}, "", {}}},
      {"stopped keeps the last error", ev::Stopped{}, kLater, {"stopped", "disconnected", {}, "", {}}},
  };
  // Lives outside the loop, so each row starts from what the row before it left. A wrong row can
  // therefore make later rows fail too.
  AgentStatusSnapshot status;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    apply_control_event(status, step.event, step.now);
    expect_status(status, step.after);
  }
  // The second session's connected and ready events both carried 5, and the shutdown, revocation
  // and stop after them left the revisions alone.
  EXPECT_EQ(status.expected_config_revision, 5u);
  EXPECT_EQ(status.applied_config_revision, 5u);
}

// A revision applied during the session is the status's applied revision from then on; the
// revision the service expected at the hello stays as it was.
TEST(AgentStatusTest, AppliedRevisionFollowsConfigApplied) {
  AgentStatusSnapshot status;
  apply_control_event(status, ev::Connected{"c", 7}, kFirstReady);
  apply_control_event(status, ev::Ready{"c", 7}, kFirstReady);
  apply_control_event(status, ev::ConfigApplied{12}, kLater);
  EXPECT_EQ(status.applied_config_revision, 12u);
  EXPECT_EQ(status.expected_config_revision, 7u);
  apply_control_event(status, ev::ConfigApplyFailed{13, "failed"}, kLater);
  EXPECT_EQ(status.applied_config_revision, 12u) << "a failed apply changes nothing";
}

TEST(AgentStatusTest, ConnectionReplacedAndDeviceRevokedTerminate) {
  for (const control::ControlEvent& event :
       {control::ControlEvent{ev::ConnectionReplaced{"CONNECTION_REPLACED", "已在其他位置连接"}},
        control::ControlEvent{ev::DeviceRevoked{"d", "DEVICE_REVOKED", "已在其他位置连接"}}}) {
    AgentStatusSnapshot status;
    // Starts from a ready session, so that there is a connection id and a ready time to clear.
    apply_control_event(status, ev::Ready{"c", 1}, kFirstReady);
    apply_control_event(status, event, kLater);
    expect_status(status, {"failed", "terminated", {}, "已在其他位置连接", {}});
  }
}

TEST(AgentStatusTest, LifecycleMarks) {
  AgentStatusSnapshot status;
  apply_control_event(status, ev::Ready{"c", 3}, kFirstReady);
  // Written directly, to give the marks below something to keep or to clear.
  status.http_registered_workers = 4;
  status.websocket_registered_workers = 2;

  // Code 14 is UNAVAILABLE in gRPC, a failure that may pass, so the control state becomes
  // disconnected. The authentication error further down is lasting and gives terminated.
  GrpcStatus unavailable;
  unavailable.code = 14;
  mark_run_failed(status, CoreError(unavailable));
  expect_status(status, {"failed", "disconnected", {}, CoreError(unavailable).display(), {}});
  EXPECT_EQ(status.http_registered_workers, 4u) << "a failed run leaves the counts to the worker events";

  mark_run_failed(status, CoreError::authentication("SESSION_REVOKED"));
  expect_status(status, {"failed", "terminated", {}, "身份认证失败：SESSION_REVOKED", {}});

  // The last error outlives the stop, so the cause of a failure can still be read; mark_starting
  // is what drops it.
  mark_stopped(status);
  expect_status(status, {"stopped", "disconnected", {}, "身份认证失败：SESSION_REVOKED", {}});
  EXPECT_EQ(status.http_registered_workers, 0u);
  EXPECT_EQ(status.websocket_registered_workers, 0u);
  EXPECT_EQ(status.applied_config_revision, 3u) << "revisions survive a stop";

  mark_starting(status);
  expect_status(status, {"starting", "connecting", {}, {}, {}});
  EXPECT_EQ(status.applied_config_revision, 3u) << "and a start";

  // Of the compared fields only the phase moves; the control state still tells of the connection.
  mark_stopping(status);
  expect_status(status, {"stopping", "connecting", {}, {}, {}});
}

TEST(AgentStatusTest, JsonHasTheNineMembersInOrder) {
  AgentStatusSnapshot status;
  // Absent values are written as null rather than left out. The text is compared whole, so a
  // change in member order fails as well.
  EXPECT_EQ(boost::json::serialize(status.to_json()),
            R"({"phase":"stopped","control_state":"disconnected","connection_id":null,"expected_config_revision":null,"applied_config_revision":null,"http_registered_workers":0,"websocket_registered_workers":0,"ready_since_at_ms":null,"last_error":null})");
  // The revisions differ, 7 and 8, to show that connected fills the expected one and ready the
  // applied one; equal numbers would hide a swap.
  apply_control_event(status, ev::Connected{"c", 7}, 0);
  apply_control_event(status, ev::Ready{"c", 8}, kFirstReady);
  status.http_registered_workers = 32;
  EXPECT_EQ(boost::json::serialize(status.to_json()),
            R"({"phase":"running","control_state":"ready","connection_id":"c","expected_config_revision":7,"applied_config_revision":8,"http_registered_workers":32,"websocket_registered_workers":0,"ready_since_at_ms":1000,"last_error":null})");
}

}  // namespace
}  // namespace vuru::core::agent
