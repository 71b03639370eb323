#include "desktop/app_state/app_state.hpp"

#include <gtest/gtest.h>

#include "tests/app_state/app_state_fixture.hpp"

namespace vuru::desktop::test {
namespace {

// The quit sequence: exiting first, then the resource sampling, the realtime session, the system
// proxy (while the agent runtime still exists) and the runtime last. A failing proxy restore
// stops nothing, and the session survives for the next start.
TEST_F(AppStateTest, QuitStopsEverythingInOrderAndKeepsTheSession) {
  go_online();
  const auto refresh_token = stored_refresh_token();
  bool exiting_when_sampling_stopped = false;
  bool runtime_when_proxy_restored = false;
  realtime_->on_stop = [&] { EXPECT_TRUE(state_->is_exiting()); };
  routing_->on_stop = [&] { runtime_when_proxy_restored = state_->agent_lifecycle().runtime() != nullptr; };
  routing_->stop_failure = "恢复 Windows 系统代理失败：denied";

  run(state_->prepare_exit([&] {
    journal_->push_back("sampling.stop");
    exiting_when_sampling_stopped = state_->is_exiting();
  }));

  EXPECT_EQ(*journal_, (Journal{"sampling.stop", "realtime.stop", "routing.stop"}));
  EXPECT_TRUE(exiting_when_sampling_stopped);
  EXPECT_TRUE(runtime_when_proxy_restored);
  EXPECT_EQ(state_->agent_lifecycle().runtime(), nullptr);
  EXPECT_TRUE(state_->is_exiting());
  EXPECT_TRUE(state_->auth_manager()->session_snapshot());
  EXPECT_EQ(stored_refresh_token(), refresh_token);
  EXPECT_EQ(state_->auth_state().status, "online_authenticated");
  EXPECT_EQ(count("POST", "/api/v1/auth/logout"), 0u);
}

TEST_F(AppStateTest, QuitWhileSignedOutWithNothingPrepared) {
  run(state_->prepare_exit());
  EXPECT_EQ(*journal_, (Journal{"realtime.stop", "routing.stop"}));
  EXPECT_TRUE(state_->is_exiting());

  const auto reply = call("app_quit");
  EXPECT_TRUE(reply.resolved);
  EXPECT_EQ(desktop_.exit_code, 0);
}

}  // namespace
}  // namespace vuru::desktop::test
