// The agent's place in the application state: started with the online context, stopped in any
// state, its status and control events on the event channel, and a revoked session handed to the
// desktop as session-invalidated. The commands' own refusal is the agent context's test
// (tests/desktop/agent_context_test.cpp).

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json/serialize.hpp>

#include "desktop/commands/agent_commands.hpp"
#include "desktop/tray/tray_controller.hpp"
#include "tests/app_state/app_state_fixture.hpp"
#include "tests/common/agent_status_keys.hpp"
#include "tests/common/backoff_timer.hpp"
#include "tests/fake_service/fake_tunnel.hpp"
#include "tests/fake_service/fake_websocket_work.hpp"

namespace vuru::desktop::test {
namespace {

using namespace std::chrono_literals;

class AgentCommandsTest : public AppStateTest {
 protected:
  AgentCommandsTest() {
    grpc_endpoint_ = tunnel_.endpoint();
    agent_setup_.runtime.control.backoff_timer = std::make_shared<vuru::test::TestBackoffTimer>(10ms);
  }
  void TearDown() override {
    if (state_) run(stop());
  }

  boost::asio::awaitable<void> stop() { (void)co_await lifecycle::stop_agent(*state_->services()->agent_host); }

  lifecycle::AgentStatusSnapshot status() const { return lifecycle::agent_status(*state_->services()->agent_host); }

  // phase/control_state of the agent-state events, repeats folded.
  static std::vector<std::string> status_path(const std::vector<events::AppEvent>& all) {
    std::vector<std::string> path;
    for (const auto& e : of_kind(all, events::EventKind::agent_state)) {
      std::string step = std::string(e.payload.at("phase").as_string()) + "/" +
                         std::string(e.payload.at("control_state").as_string());
      if (path.empty() || path.back() != step) path.push_back(std::move(step));
    }
    return path;
  }

  vuru::test::FakeTunnel tunnel_;
  vuru::test::FakeWebSocketWork websocket_work_;  // destroyed before the tunnel
};

TEST_F(AgentCommandsTest, RestoreStartsTheAgentWhichReachesReadyAndStops) {
  const auto pair = store_signed_in_credential();
  tunnel_.expect_bearer(pair.access_token);
  ASSERT_TRUE(call("auth_restore").resolved);
  run_until([&] { return status().control_state == "ready"; });
  EXPECT_EQ(status().phase, "running");
  const auto stream = tunnel_.stream(0);
  EXPECT_FALSE(stream.rejected);
  ASSERT_FALSE(stream.received.empty());
  EXPECT_TRUE(stream.received.front().has_client_hello());

  // A start while the agent runs changes nothing.
  const auto again = call("agent_start");
  ASSERT_TRUE(again.resolved) << again.json;
  EXPECT_EQ(again.value().at("phase"), "running");
  EXPECT_EQ(tunnel_.stream_count(), 1u);

  const auto stop = call("agent_stop");
  ASSERT_TRUE(stop.resolved) << stop.json;
  EXPECT_EQ(vuru::testing::member_names(stop.value()), vuru::testing::kAgentStatusKeys);
  EXPECT_EQ(stop.value().at("phase"), "stopped");
  EXPECT_EQ(stop.value().at("control_state"), "disconnected");

  const auto all = take_events();
  const auto path = status_path(all);
  ASSERT_GE(path.size(), 4u) << boost::json::serialize(boost::json::value_from(path));
  EXPECT_EQ(path.front(), "starting/connecting");
  EXPECT_NE(std::find(path.begin(), path.end(), "running/ready"), path.end());
  EXPECT_EQ(path[path.size() - 2], "stopping/ready");
  EXPECT_EQ(path.back(), "stopped/disconnected");
  EXPECT_FALSE(of_kind(all, events::EventKind::control).empty());
  // The session is untouched by the stop.
  EXPECT_TRUE(state_->is_online_mode());
}

// The tray's menu actions on the running application: the agent item stops a running agent and
// starts it again; the capture item pauses recording and resumes it.
TEST_F(AgentCommandsTest, TrayActionsToggleTheAgentAndCapture) {
  const auto pair = store_signed_in_credential();
  tunnel_.expect_bearer(pair.access_token);
  ASSERT_TRUE(call("auth_restore").resolved);
  run_until([&] { return status().control_state == "ready"; });
  const auto actions = tray::app_tray_actions();

  const auto stopped = run(actions.toggle_agent(desktop_));
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(status().phase, "stopped");
  const auto started = run(actions.toggle_agent(desktop_));
  ASSERT_TRUE(started) << started.error();
  run_until([&] { return status().control_state == "ready"; });
  EXPECT_EQ(tunnel_.stream_count(), 2u);

  for (const bool paused : {true, false}) {
    const auto toggled = run(actions.toggle_capture(desktop_));
    ASSERT_TRUE(toggled) << toggled.error();
    const auto control = state_->services()->agent_host->request_debugger()->control_state();
    ASSERT_TRUE(control);
    EXPECT_EQ(control->paused, paused);
  }
}

TEST_F(AgentCommandsTest, RestoreLeavesTheAgentStoppedWhenTheUserSaidSo) {
  ASSERT_TRUE(call("settings_update", R"({"request":{"auto_start_agent_after_restore":false}})").resolved);
  store_signed_in_credential();
  ASSERT_TRUE(call("auth_restore").resolved);
  ASSERT_TRUE(state_->is_online_mode());
  EXPECT_EQ(status().phase, "stopped");
  EXPECT_EQ(tunnel_.stream_count(), 0u);

  // The command starts it.
  const auto start = call("agent_start");
  ASSERT_TRUE(start.resolved) << start.json;
  EXPECT_EQ(start.value().at("phase"), "starting");
  run_until([&] { return status().control_state == "ready"; });
}

TEST_F(AgentCommandsTest, ARevokedSessionEndsTheAgentAndReachesTheDesktop) {
  go_online();
  run_until([&] { return status().control_state == "ready"; });
  ASSERT_TRUE(tunnel_.send(vuru::test::session_revoked("revoked", "会话已被撤销")));
  // The revocation shows first with its own message; the run's end then has the last word: the
  // error that ended it, in its display form.
  run_until([&] {
    const auto now = status();
    return now.control_state == "terminated" && now.last_error == "身份认证失败：会话已被撤销";
  });
  EXPECT_EQ(status().phase, "failed");
  EXPECT_EQ(status().control_state, "terminated");

  std::vector<events::AppEvent> invalidated;
  run_until([&] {
    for (auto& e : take_events()) {
      if (e.kind == events::EventKind::session_invalidated) invalidated.push_back(std::move(e));
    }
    return !invalidated.empty();
  });
  ASSERT_FALSE(invalidated.empty());
  EXPECT_NE(std::string(invalidated.front().payload.as_string()).find("会话已被撤销"), std::string::npos)
      << boost::json::serialize(invalidated.front().payload);
}

// The WebSocket worker pool runs with the agent: its workers register (agent-state counts them
// before each worker event goes out), they record into the state's inspector, whose changes reach
// the front end, and signing out empties the inspector with the runtime.
TEST_F(AgentCommandsTest, WebSocketWorkersRegisterAndRecordIntoTheStatesInspector) {
  const auto pair = store_signed_in_credential();
  websocket_work_.install(tunnel_, pair.access_token);
  vuru::test::pb::WebSocketOpen open;
  open.set_project_id("0193a4b0-0000-7000-8000-000000000001");
  open.set_domain_id("0193a4b0-0000-7000-8000-000000000002");
  open.set_config_revision(99);  // the tree holds another revision: the worker refuses the open
  open.set_public_host("alpha.vuru.example");
  websocket_work_.set_open_template(open);
  ASSERT_TRUE(call("auth_restore").resolved);
  const std::size_t workers = state_->services()->agent_host->environment().websocket_worker_count;
  run_until([&] { return status().websocket_registered_workers == workers; });

  const auto all = take_events();
  std::optional<std::size_t> first_count;
  std::optional<std::size_t> first_registered;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto& e = all[i];
    if (!first_count && e.kind == events::EventKind::agent_state && e.payload.at("websocket_registered_workers") == 1) {
      first_count = i;
    }
    if (!first_registered && e.kind == events::EventKind::websocket_worker && e.payload.at("type") == "registered") {
      first_registered = i;
    }
  }
  ASSERT_TRUE(first_count && first_registered);
  EXPECT_LT(*first_count, *first_registered);

  {
    boost::asio::io_context io;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> client{io};
    client.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), websocket_work_.front_port()});
    boost::beast::websocket::response_type response;
    boost::system::error_code ec;
    client.handshake(response, "alpha.vuru.example", "/", ec);
    EXPECT_EQ(response.body(), "CONFIG_REVISION_MISMATCH");
  }
  // The refusal reaches the service before the inspector records it: wait for the record and
  // for its two changes (opened, failed).
  std::vector<events::AppEvent> changes;
  run_until([&] {
    for (auto& e : of_kind(take_events(), events::EventKind::websocket_inspector)) changes.push_back(std::move(e));
    auto listed = state_->services()->agent_host->websocket_inspector()->list(std::nullopt, std::nullopt, std::nullopt, 0, 10);
    return changes.size() >= 2 && listed && listed->items.size() == 1 &&
           listed->items[0].error_code == std::optional<std::string>{"CONFIG_REVISION_MISMATCH"};
  });
  ASSERT_GE(changes.size(), 2u);
  for (const auto& change : changes) {
    EXPECT_EQ(change.payload.at("type"), "changed");
    EXPECT_EQ(change.payload.at("project_id"), boost::json::value(open.project_id()));
  }

  session_->answer_logout();
  const auto logout = call("auth_logout");
  ASSERT_TRUE(logout.resolved) << logout.json;
  const auto page = state_->services()->agent_host->websocket_inspector()->list(std::nullopt, std::nullopt, std::nullopt, 0, 10);
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->items.empty());
  EXPECT_EQ(status().websocket_registered_workers, 0u);
}

}  // namespace
}  // namespace vuru::desktop::test
