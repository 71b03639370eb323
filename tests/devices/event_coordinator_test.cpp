#include "desktop/app_state/event_coordinator.hpp"

#include <gtest/gtest.h>

#include "tests/app_state/app_state_fixture.hpp"

namespace vuru::desktop::test {
namespace {

constexpr std::string_view kEnded = "登录会话已经被服务端结束";

class EventCoordinatorTest : public AppStateTest {
 protected:
  void start_coordinator() { composition::spawn_event_coordinator(desktop_); }
  std::size_t count_of(const std::vector<std::string>& all, const std::string& item) {
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), item));
  }
};

TEST_F(EventCoordinatorTest, SessionInvalidatedSignsOutLocallyOncePerEvent) {
  go_online();
  start_coordinator();
  state_->publish(events::AppEvent::session_invalidated(kEnded));
  state_->publish(events::AppEvent::session_invalidated("第二次"));

  std::vector<std::string> notices;
  run_until([&] {
    for (auto& n : notifications(take_events())) notices.push_back(std::move(n));
    return notices.size() >= 2;
  });
  EXPECT_EQ(notices, (std::vector<std::string>{"error SESSION_INVALIDATED " + std::string(kEnded),
                                               "error SESSION_INVALIDATED 第二次"}));
  EXPECT_FALSE(state_->services()->auth_manager->session_snapshot());
  EXPECT_EQ(state_->auth_state().status, "anonymous");
  EXPECT_FALSE(stored_refresh_token());
  EXPECT_EQ(count("POST", "/api/v1/auth/logout"), 0u);
}

// Lost events may have held the end of the session: the coordinator has the service confirm it,
// and a session the service no longer knows is signed out.
TEST_F(EventCoordinatorTest, LaggingBehindHasTheSessionVerified) {
  go_online();
  session_->answer_current_session("revoked");
  start_coordinator();
  // The coordinator has subscribed but not run yet: an event of a kind it keeps, then a flood past
  // the channel's capacity that overwrites it.
  state_->publish(events::AppEvent::of(events::EventKind::project_tree, boost::json::object{}));
  for (std::size_t i = 0; i < events::kEventChannelCapacity + 7; ++i) {
    state_->publish(events::AppEvent::of(events::EventKind::resource_usage, boost::json::object{}));
  }

  run_until([&] { return !state_->is_online_mode(); });
  EXPECT_EQ(count("GET", "/api/v1/auth/session"), 1u);
  EXPECT_FALSE(state_->services()->auth_manager->session_snapshot());
}

TEST_F(EventCoordinatorTest, LaggingWhileSignedOutAsksNothing) {
  start_coordinator();
  state_->publish(events::AppEvent::of(events::EventKind::project_tree, boost::json::object{}));
  for (std::size_t i = 0; i < events::kEventChannelCapacity + 1; ++i) {
    state_->publish(events::AppEvent::of(events::EventKind::resource_usage, boost::json::object{}));
  }
  // The next event after the lag is still handled.
  state_->publish(events::AppEvent::session_invalidated(kEnded));
  std::vector<std::string> notices;
  run_until([&] {
    for (auto& n : notifications(take_events())) notices.push_back(std::move(n));
    return !notices.empty();
  });
  EXPECT_EQ(count_of(notices, "error SESSION_INVALIDATED " + std::string(kEnded)), 1u);
  EXPECT_EQ(count("GET", "/api/v1/auth/session"), 0u);
}

}  // namespace
}  // namespace vuru::desktop::test
