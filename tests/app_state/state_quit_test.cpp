#include "desktop/app_state/app_state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>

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
  routing_->on_stop = [&] { runtime_when_proxy_restored = state_->services()->agent_host->runtime() != nullptr; };
  routing_->stop_failure = "恢复 Windows 系统代理失败：denied";

  run(state_->prepare_exit([&] {
    journal_->push_back("sampling.stop");
    exiting_when_sampling_stopped = state_->is_exiting();
  }));

  EXPECT_EQ(*journal_, (Journal{"sampling.stop", "realtime.stop", "routing.stop"}));
  EXPECT_TRUE(exiting_when_sampling_stopped);
  EXPECT_TRUE(runtime_when_proxy_restored);
  EXPECT_EQ(state_->services()->agent_host->runtime(), nullptr);
  EXPECT_TRUE(state_->is_exiting());
  EXPECT_TRUE(state_->services()->auth_manager->session_snapshot());
  EXPECT_EQ(stored_refresh_token(), refresh_token);
  EXPECT_EQ(state_->auth_state().status, "online_authenticated");
  EXPECT_EQ(count("POST", "/api/v1/auth/logout"), 0u);
}

// A quit while the restore at start waits for the service's rotated token: the stop waits for
// that answer, so the store holds the token the service gave last, and once it is in the restore
// brings up nothing (no agent runtime, no realtime session) after the services' stop. No refresh
// leaves after the stop.
TEST_F(AppStateTest, QuitDuringTheRestoreKeepsTheRotatedCredentialAndStartsNothingAfterTheStop) {
  store_refresh_token(session_->sign_in().refresh_token);
  const FakeTokenPair rotated{"access-during-quit", "refresh-during-quit"};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> is_refresh_held{false};
  fake_.rest().respond({"POST", "/api/v1/auth/refresh"}, [&, released](const vuru::test::FakeRequest&) {
    is_refresh_held = true;
    released.wait();
    return FakeAnswer::json(session_->token_response_json(rotated));
  });

  std::optional<core::CoreResult<AppSnapshot>> restored;
  desktop_.runtime().spawn(store_result(state_->initialize(), &restored));
  run_until([&] { return is_refresh_held.load(); });
  bool exited = false;
  desktop_.runtime().spawn(mark_done(state_->prepare_exit(), &exited));
  run_until([&] { return state_->is_exiting(); });
  release.set_value();
  run_until([&] { return exited && restored.has_value(); });

  EXPECT_EQ(stored_refresh_token(), rotated.refresh_token);
  EXPECT_EQ(*journal_, (Journal{"realtime.stop", "routing.stop"}));
  EXPECT_EQ(state_->services()->agent_host->runtime(), nullptr) << "an agent runtime was prepared after the stop";
  auto later = run(state_->services()->auth_manager->restore_session());
  EXPECT_TRUE(later && later->has_value()) << "the held session is still returned";
  auto cleared = run(state_->services()->auth_manager->clear_session());
  ASSERT_TRUE(cleared);
  store_refresh_token(rotated.refresh_token);
  auto refused = run(state_->services()->auth_manager->access_token());
  ASSERT_FALSE(refused);
  EXPECT_FALSE(core::auth::is_session_rejection(refused.error()));
  EXPECT_EQ(count("POST", "/api/v1/auth/refresh"), 1u) << "a refresh left after the stop";
  EXPECT_EQ(stored_refresh_token(), rotated.refresh_token);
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
