/*
 * Runs a whole agent against a fake tunnel, session and tree source, and checks what it publishes
 * while it starts, fails and stops. LifecycleHarness wires these together: on a start the
 * lifecycle asks a factory for a runtime, and its reports land in the log of RecordingSink. Tests
 * that need a certain state wait for it in that log instead of sleeping, then compare the log's
 * order or counts. Some tests put in a ScriptedPool to make the workers fail or hang, and one
 * calls the worker callbacks directly with no agent started.
 */
#include "core/agent/lifecycle.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "tests/control/control_harness.hpp"

namespace vuru::core::agent {
namespace {

using namespace std::chrono_literals;
using test::ClientLoop;
using test::FakeTunnel;
using test::HelloScript;

// One call of the sink, as the front end or the desktop would see it.
struct Published {
  std::string kind;  // "agent-state", "control", "project-tree", "session-rejected", "notification"
  std::string text;  // the payload's JSON, or the plain text of session-rejected
  AgentStatusSnapshot status;  // for agent-state
};

// Puts every kind of callback into one log, so the order between different kinds can be checked
// too.
class RecordingSink final : public AgentEventSink {
 public:
  // Keeps the snapshot beside its JSON, so that helpers can compare fields without parsing text.
  void agent_state(const AgentStatusSnapshot& s) override {
    log.push({"agent-state", boost::json::serialize(s.to_json()), s});
  }
  void control_event(const control::ControlEvent& e) override {
    log.push({"control", boost::json::serialize(e.to_json()), {}});
  }
  // The revision alone is enough to tell which tree was published.
  void project_tree(const project_tree::ProjectTree& tree) override {
    log.push({"project-tree", std::to_string(tree.config_revision), {}});
  }
  void session_rejected(std::string_view text) override { log.push({"session-rejected", std::string(text), {}}); }
  void notification(std::string_view level, std::string_view code, std::string_view message) override {
    log.push({"notification", std::string(level) + " " + std::string(code) + " " + std::string(message), {}});
  }

  test::Recorder<Published> log;
};

// phase/control_state of every agent-state event, repeats of the same pair folded.
std::vector<std::string> status_path(const std::vector<Published>& log) {
  std::vector<std::string> path;
  for (const auto& p : log) {
    if (p.kind != "agent-state") continue;
    std::string step = p.status.phase + "/" + p.status.control_state;
    // Only repeats in a row are folded: running/ready, running/ready, stopping/ready gives two
    // steps, but a pair that comes back later is listed again.
    if (path.empty() || path.back() != step) path.push_back(std::move(step));
  }
  return path;
}

// An empty text_part is found in any text, so leaving it out counts all events of the kind.
std::size_t count(const std::vector<Published>& log, std::string_view kind, std::string_view text_part = {}) {
  std::size_t n = 0;
  for (const auto& p : log) n += p.kind == kind && p.text.find(text_part) != std::string::npos ? 1 : 0;
  return n;
}

// A worker pool that fails at once with `error`, or (without one) ignores its token and waits an
// hour, which only an abort ends.
class ScriptedPool final : public WorkerPool {
 public:
  explicit ScriptedPool(std::optional<CoreError> error) : error_{std::move(error)} {}

  asio::awaitable<CoreResult<void>> run(control::ConnectionWatch::Receiver, sync::CancellationToken) override {
    if (error_) co_return *error_;
    // The destructor also runs when the suspended coroutine is destroyed, which is how an abort is
    // noticed: the lines after the wait are not reached then. It is set up after the early return,
    // so a pool that fails at once leaves the flag false.
    struct Ended {
      std::atomic<bool>& flag;
      ~Ended() { flag = true; }
    } ended{aborted};
    const auto executor = co_await asio::this_coro::executor;
    asio::steady_timer hour{executor, 1h};
    co_await hour.async_wait(asio::use_awaitable);
    co_return CoreResult<void>{};
  }

  // Set by the coroutine's cleanup and read by the test body, which may be on different threads.
  std::atomic<bool> aborted{false};

 private:
  std::optional<CoreError> error_;
};

struct LifecycleHarness {
  // Scripts a successful hello at revision 3 and serves a tree of the same revision, so an agent
  // started without further changes becomes ready with 3 both expected and applied. Tests may
  // replace the hello before they start the agent.
  explicit LifecycleHarness(LifecycleOptions options = {}, std::shared_ptr<ScriptedPool> http_pool = nullptr) {
    tunnel.expect_bearer(std::string(test::FakeAgentSession::kToken));
    HelloScript hello;
    hello.connection_id = "conn-L";
    hello.expected_config_revision = 3;
    tunnel.reply_hello(hello);
    trees->serve_revision(3);
    // Called at the start of an agent, not here, so a test can still set environment_error once
    // the harness exists. It captures `this`, so the harness must stay in place while the
    // lifecycle can use it.
    auto factory = [this, http_pool]() -> CoreResult<std::shared_ptr<AgentRuntime>> {
      if (environment_error) return *environment_error;
      AgentOptions agent;
      agent.control = test::fast_options();
      if (http_pool) {
        // Hands out the test's own pool instead of building one, so that the test can read
        // `aborted` after the run.
        agent.http_workers = [http_pool](const api::GrpcChannel&, const std::shared_ptr<project_tree::ProjectTreeCache>&)
            -> CoreResult<std::shared_ptr<WorkerPool>> { return std::shared_ptr<WorkerPool>(http_pool); };
      }
      return AgentRuntime::create(test::loopback_environment(tunnel.endpoint()),
                                  AgentServices{session, trees, test::test_installation_id(), nullptr},
                                  std::move(agent));
    };
    lifecycle = AgentLifecycle::create(loop.executor(), factory, sink, options);
  }

  // Runs before the members are destroyed, so the loop and the fakes are still there for the
  // shutdown. It also has to work when no agent was started or when it was already stopped.
  ~LifecycleHarness() { loop.run(lifecycle->shutdown_runtime()); }

  AgentStatusSnapshot stop() { return loop.run(lifecycle->stop_agent()); }

  // Looks through the whole log, so a state that has already passed counts as well. A true result
  // does not say that the agent is in that state now.
  bool wait_status(std::string_view phase, std::string_view control_state) {
    return sink->log.wait_for([&](const auto& log) {
      for (const auto& p : log) {
        if (p.kind == "agent-state" && p.status.phase == phase && p.status.control_state == control_state) return true;
      }
      return false;
    });
  }
  // More than n matches also pass; a test that needs an exact number calls count afterwards.
  bool wait_published(std::string_view kind, std::string_view text_part, std::size_t n = 1) {
    return sink->log.wait_for([&](const auto& log) { return count(log, kind, text_part) >= n; });
  }

  // The lifecycle comes last because members are destroyed in reverse order: the tunnel, the loop
  // and the fakes it works with then outlive it.
  FakeTunnel tunnel;
  ClientLoop loop;
  std::shared_ptr<test::FakeAgentSession> session = std::make_shared<test::FakeAgentSession>();
  std::shared_ptr<test::FakeTreeSource> trees = std::make_shared<test::FakeTreeSource>();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  // When set, the factory returns this error in place of a runtime.
  std::optional<CoreError> environment_error;
  std::shared_ptr<AgentLifecycle> lifecycle;
};

TEST(AgentLifecycleTest, StatusEventsFollowTheAgentInOrder) {
  LifecycleHarness h;
  auto started = h.lifecycle->start_agent();
  ASSERT_TRUE(started);
  // The start does not wait for the session, so its snapshot still shows the connection being
  // made.
  EXPECT_EQ(started->phase, "starting");
  EXPECT_EQ(started->control_state, "connecting");

  ASSERT_TRUE(h.wait_status("running", "ready"));
  // Both are awaited, so that the stop below cannot cut the startup sequence short.
  ASSERT_TRUE(h.wait_published("project-tree", "3"));
  const auto ready = h.lifecycle->agent_status();
  EXPECT_EQ(ready.connection_id, "conn-L");
  EXPECT_EQ(ready.expected_config_revision, 3u);
  EXPECT_EQ(ready.applied_config_revision, 3u);
  EXPECT_TRUE(ready.ready_since_at_ms.has_value());

  const auto stopped = h.stop();
  EXPECT_EQ(boost::json::serialize(stopped.to_json()),
            R"({"phase":"stopped","control_state":"disconnected","connection_id":null,"expected_config_revision":3,"applied_config_revision":3,"http_registered_workers":0,"websocket_registered_workers":0,"ready_since_at_ms":null,"last_error":null})");
  // The path is compared only once this event is in the log, so that the end of the run is part of
  // it.
  ASSERT_TRUE(h.wait_published("control", R"("type":"stopped")"));
  // In stopping/ready the phase has moved on while the control state still shows the live session.
  EXPECT_EQ(status_path(h.sink->log.items()),
            (std::vector<std::string>{"starting/connecting", "starting/connected", "running/ready", "stopping/ready",
                                      "stopped/disconnected"}));

  // Per control event the status goes out before the event itself, and the tree after both.
  const auto log = h.sink->log.items();
  // Picks the apply event and the tree out of the log. One of each in this order means that the
  // tree went out once, after its apply.
  std::vector<std::string> around_apply;
  for (const auto& p : log) {
    if (p.kind == "control" && p.text.find("config_applied") != std::string::npos) {
      around_apply.push_back("control");
    } else if (p.kind == "project-tree") {
      around_apply.push_back("project-tree");
    }
  }
  EXPECT_EQ(around_apply, (std::vector<std::string>{"control", "project-tree"}));
}

TEST(AgentLifecycleTest, SessionRevokedEndsTheAgentAndTheSession) {
  LifecycleHarness h;
  ASSERT_TRUE(h.lifecycle->start_agent());
  ASSERT_TRUE(h.wait_status("running", "ready"));
  ASSERT_TRUE(h.tunnel.send(test::session_revoked("SESSION_REVOKED", "")));

  // Once from the control event (its reason, the message being empty), once from the ended run.
  ASSERT_TRUE(h.wait_published("session-rejected", "", 2));
  const auto log = h.sink->log.items();
  // Only one of the two rejections has the authentication error's prefix, so the same text was not
  // sent twice.
  EXPECT_EQ(count(log, "session-rejected", "身份认证失败：SESSION_REVOKED"), 1u);
  // Two rejections were published, yet the session is cleared just once.
  EXPECT_EQ(h.session->clear_count(), 1u);
  // The bridge's "disconnected" (which follows the revocation) and the ended run's own record race;
  // both leave the agent failed, and the revocation itself showed as terminated.
  const auto status = h.lifecycle->agent_status();
  EXPECT_EQ(status.phase, "failed");
  EXPECT_FALSE(status.connection_id.has_value());
  const auto path = status_path(h.sink->log.items());
  // Searched for anywhere in the path, because failed/disconnected may come after it.
  EXPECT_NE(std::find(path.begin(), path.end(), "failed/terminated"), path.end());
  EXPECT_EQ(h.tunnel.stream_count(), 1u) << "a revoked session is not retried";

  // The failure stays visible after a stop; the task has ended, so nothing is "stopping".
  const auto stopped = h.stop();
  EXPECT_EQ(stopped.phase, "stopped");
  EXPECT_TRUE(stopped.last_error.has_value());
  EXPECT_EQ(count(h.sink->log.items(), "agent-state", R"("phase":"stopping")"), 0u);
}

TEST(AgentLifecycleTest, StopEndsWhileTheHelloIsPending) {
  // A stop that had to wait for the hello (15 s) or for the abort bound would outlast the test's bound.
  LifecycleOptions options;
  options.stop_timeout = 1h;
  LifecycleHarness h{options};
  // Takes the place of the harness's scripted answer, so the hello stays unanswered.
  h.tunnel.reply_hello(std::nullopt);
  ASSERT_TRUE(h.lifecycle->start_agent());
  // Waits until the server has received the client's first message, so the stop meets a hello that
  // is really pending and not a connection still being opened.
  ASSERT_TRUE(h.tunnel.wait_for([](const auto& logs) { return !logs.empty() && !logs[0].received.empty(); }));
  const auto stopped = h.stop();
  EXPECT_EQ(stopped.phase, "stopped");
  EXPECT_EQ(stopped.control_state, "disconnected");
  // The server must see the stream end as well. The earlier wait found an entry in the logs, so
  // the index is in range.
  EXPECT_TRUE(h.tunnel.wait_for([](const auto& logs) { return logs[0].ended; }));
}

TEST(AgentLifecycleTest, StopAbortsATaskThatIgnoresCancellation) {
  LifecycleOptions options;
  // Short, because this stop has to run into the bound: the pool would otherwise sleep for an
  // hour.
  options.stop_timeout = 50ms;
  auto stubborn = std::make_shared<ScriptedPool>(std::nullopt);
  LifecycleHarness h{options, stubborn};
  ASSERT_TRUE(h.lifecycle->start_agent());
  ASSERT_TRUE(h.wait_status("running", "ready"));
  const auto stopped = h.stop();
  // Read once stop has returned, so the pool's coroutine must be gone by then and not merely asked
  // to end.
  EXPECT_TRUE(stubborn->aborted);
  EXPECT_EQ(stopped.phase, "stopped");
  EXPECT_EQ(stopped.control_state, "disconnected");
  const auto path = status_path(h.sink->log.items());
  // The next check reads the second-last step, so a shorter path has to end the test here.
  ASSERT_GE(path.size(), 2u);
  EXPECT_EQ(path[path.size() - 2], "stopping/ready");
  EXPECT_EQ(path.back(), "stopped/disconnected");
}

TEST(AgentLifecycleTest, AComponentThatFailsFirstEndsTheRunWithItsError) {
  struct Case {
    const char* name;
    CoreError error;
    std::string control_state;
  };
  // Both errors fail the agent; they differ in the control state, terminated for the protocol
  // error and disconnected for the broken transport.
  const std::vector<Case> cases = {
      {"a lasting failure", CoreError::protocol("HTTP Worker注册失败"), "terminated"},
      {"a transient network failure", CoreError(GrpcTransportError{"connection reset"}), "disconnected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new harness for each case, since wait_status would also accept a state logged by the case
    // before.
    LifecycleHarness h{{}, std::make_shared<ScriptedPool>(c.error)};
    ASSERT_TRUE(h.lifecycle->start_agent());
    ASSERT_TRUE(h.wait_status("failed", c.control_state));
    const auto status = h.lifecycle->agent_status();
    EXPECT_EQ(status.last_error, c.error.display());
    EXPECT_EQ(count(h.sink->log.items(), "session-rejected"), 0u);
  }
}

TEST(AgentLifecycleTest, StartWhileRunningChangesNothing) {
  LifecycleHarness h;
  ASSERT_TRUE(h.lifecycle->start_agent());
  // Waits for the control event and not for the status, which goes out before it. A log size taken
  // between the two would grow without the second start having done anything.
  ASSERT_TRUE(h.wait_published("control", R"("type":"ready")"));
  const auto before = h.sink->log.items().size();
  auto again = h.lifecycle->start_agent();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->phase, "running");
  EXPECT_EQ(h.sink->log.items().size(), before);
  EXPECT_EQ(h.tunnel.stream_count(), 1u);
}

TEST(AgentLifecycleTest, FailedPreparationChangesNothing) {
  LifecycleHarness h;
  h.environment_error = CoreError::invalid_config("WebSocket Worker 数量必须大于 0");
  auto started = h.lifecycle->start_agent();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().display(), "客户端配置无效：WebSocket Worker 数量必须大于 0");
  // The failure reaches the caller through the return value alone: no event is published, the
  // snapshot keeps its defaults and no runtime is held.
  EXPECT_TRUE(h.sink->log.items().empty());
  EXPECT_EQ(h.lifecycle->agent_status(), AgentStatusSnapshot{});
  EXPECT_EQ(h.lifecycle->runtime(), nullptr);
}

TEST(AgentLifecycleTest, RuntimeRefusesAnEnvironmentWithoutWorkers) {
  FakeTunnel tunnel;
  auto environment = test::loopback_environment(tunnel.endpoint());
  // The count is checked when the runtime is created, so this test needs neither a loop nor a
  // scripted hello.
  environment.websocket_worker_count = 0;
  auto runtime = AgentRuntime::create(environment, AgentServices{std::make_shared<test::FakeAgentSession>(),
                                                                 std::make_shared<test::FakeTreeSource>(),
                                                                 test::test_installation_id(), nullptr});
  ASSERT_FALSE(runtime);
  EXPECT_EQ(runtime.error().display(), "客户端配置无效：WebSocket Worker 数量必须大于 0");
}

TEST(AgentLifecycleTest, StopWithoutAgentStillReportsStopped) {
  LifecycleHarness h;
  const auto stopped = h.stop();
  // The snapshot is still the default one, yet a status goes out, with no stopping step before it.
  EXPECT_EQ(stopped, AgentStatusSnapshot{});
  EXPECT_EQ(status_path(h.sink->log.items()), std::vector<std::string>{"stopped/disconnected"});
}

}  // namespace
}  // namespace vuru::core::agent

namespace vuru::core::agent {
namespace {

TEST(AgentLifecycleTest, WorkerRegistriesDriveTheCounts) {
  LifecycleHarness h;
  struct Step {
    const char* name;
    std::function<void(AgentLifecycle&)> act;
    std::uint64_t http;
    std::uint64_t websocket;
  };
  // The rows share one lifecycle and show that each worker kind has its own set of slots. Slot 2
  // registered twice counts once, ending slot 7, which was not registered, takes nothing away, and
  // a lag for http brings that count from 1 to 0 while the WebSocket count stays at 1.
  const std::vector<Step> steps = {
      {"a registration", [](AgentLifecycle& l) { l.worker_registered(WorkerKind::http, 2); }, 1, 0},
      {"the same slot again", [](AgentLifecycle& l) { l.worker_registered(WorkerKind::http, 2); }, 1, 0},
      {"a WebSocket worker", [](AgentLifecycle& l) { l.worker_registered(WorkerKind::websocket, 0); }, 1, 1},
      {"an unknown slot ends", [](AgentLifecycle& l) { l.worker_ended(WorkerKind::http, 7); }, 1, 1},
      {"a lag empties its registry", [](AgentLifecycle& l) { l.worker_events_lagged(WorkerKind::http); }, 0, 1},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    // With no agent running, the step is the only source of events, so exactly one more entry can
    // be required at once, without waiting.
    const auto before = h.sink->log.items().size();
    step.act(*h.lifecycle);
    const auto log = h.sink->log.items();
    ASSERT_EQ(log.size(), before + 1) << "every change publishes the status, also when the set did not change";
    EXPECT_EQ(log.back().status.http_registered_workers, step.http);
    EXPECT_EQ(log.back().status.websocket_registered_workers, step.websocket);
  }
}

}  // namespace
}  // namespace vuru::core::agent
