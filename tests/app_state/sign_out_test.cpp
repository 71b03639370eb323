#include "desktop/app_state/app_state.hpp"

#include <gtest/gtest.h>

#include "desktop/tray/tray_controller.hpp"
#include "tests/app_state/app_state_fixture.hpp"

namespace vuru::desktop::test {
namespace {

constexpr std::string_view kLost = "登录会话已经失效，请重新登录";

TEST_F(AppStateTest, LocalSignOutTearsTheAccountDown) {
  go_online();
  state_->set_document_keyring_state(boost::json::parse(R"({"initialized":true})"));
  const core::Uuid inbox = core::Uuid::v4().value();
  state_->services()->webhook_secret_headers->remember(inbox, "X-Hook-Token");
  take_events();

  run(state_->sign_out_locally(std::string(kLost)));

  // The next account's replays must not be filtered by this one's secret header names.
  EXPECT_TRUE(state_->services()->webhook_secret_headers->names(inbox).empty());
  EXPECT_EQ(*journal_, (Journal{"realtime.stop", "routing.clear"}));
  EXPECT_EQ(state_->services()->agent_host->runtime(), nullptr);
  EXPECT_FALSE(state_->services()->auth_manager->session_snapshot());
  EXPECT_FALSE(stored_refresh_token());
  EXPECT_EQ(state_->document_keyring(), boost::json::value(initial_document_keyring_status()));
  EXPECT_EQ(core::json::to_value(state_->notification_center()).value(), boost::json::value(empty_notification_center()));

  const auto events = take_events();
  EXPECT_EQ(auth_states(events), (std::vector<std::string>{"anonymous/anonymous"}));
  EXPECT_EQ(notifications(events), (std::vector<std::string>{"error SESSION_INVALIDATED " + std::string(kLost)}));
  // The reason goes only into the notification.
  EXPECT_FALSE(state_->auth_state().message);
  // Nothing is asked of the service.
  EXPECT_EQ(count("POST", "/api/v1/auth/logout"), 0u);
}

TEST_F(AppStateTest, LocalSignOutWithNothingRunningStillAnnouncesIt) {
  run(state_->sign_out_locally(std::string(kLost)));

  const auto events = take_events();
  EXPECT_EQ(auth_states(events), (std::vector<std::string>{"anonymous/anonymous"}));
  EXPECT_EQ(notifications(events), (std::vector<std::string>{"error SESSION_INVALIDATED " + std::string(kLost)}));
  EXPECT_TRUE(fake_.rest().requests().empty());
}

// The session leaves memory even when secure storage refuses to delete the refresh credential,
// and the user is told that the next start may sign in again by itself.
TEST_F(AppStateTest, LocalSignOutReportsACredentialThatCouldNotBeDeleted) {
  go_online();
  store_->fail_next_remove_for_test(platform::StoreError{platform::StoreErrorKind::failed, "钥匙串已锁定"});

  run(state_->sign_out_locally(std::string(kLost)));

  EXPECT_FALSE(state_->services()->auth_manager->session_snapshot());
  EXPECT_EQ(state_->auth_state().status, "anonymous");
  EXPECT_TRUE(stored_refresh_token());
  const auto notices = notifications(take_events());
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0], "error SESSION_INVALIDATED " + std::string(kLost));
  EXPECT_TRUE(notices[1].starts_with("warning SESSION_CREDENTIAL_DELETE_FAILED ")) << notices[1];
  EXPECT_NE(notices[1].find("钥匙串已锁定"), std::string::npos) << notices[1];
}

// The service does not know the logout (404): this device is signed out all the same, and the
// tray's sign-out says so in the words the window's own sign-out uses for the same answer.
TEST_F(AppStateTest, ASignOutTheServiceDidNotConfirmReadsTheSameFromTheTrayAndTheWindow) {
  go_online();
  session_->answer_logout(FakeAnswer::empty(404));
  auto tray_logout = tray::app_tray_actions().logout;
  const auto from_tray = run(tray_logout(desktop_));
  ASSERT_FALSE(from_tray.has_value());
  EXPECT_FALSE(state_->is_online_mode());
  EXPECT_EQ(from_tray.error(), "已在本机退出登录，服务器未确认退出：请求的资源不存在");

  go_online();
  const auto from_window = call("auth_logout");
  ASSERT_FALSE(from_window.resolved) << from_window.json;
  EXPECT_FALSE(state_->is_online_mode());
  const std::string reason(from_window.value().at("message").as_string());
  EXPECT_EQ(tray::logout_failure_text(true, reason), from_tray.error()) << "the window words it from this message";
}

}  // namespace
}  // namespace vuru::desktop::test
