// The REST reconciliation of realtime domains: the steps in their fixed order, the notification
// centre read once for both of its domains, and a warning for each step that fails.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/realtime/events.hpp"
#include "tests/app_state/app_state_fixture.hpp"
#include "tests/fake_service/fake_notifications.hpp"

namespace vuru::desktop::test {
namespace {

namespace rt = core::realtime;
using vuru::test::FakeNotifications;

class RealtimeTopicTest : public AppStateTest {
 protected:
  // The paths of the requests after `from`, in order, the notification reads as one entry.
  std::vector<std::string> paths_after(std::size_t from) {
    // Unread count and announcement reads are renamed to the notifications path, and a path equal
    // to the last one kept is dropped. Three centre reads in a row therefore give one entry, but a
    // centre read that comes after another step gives a new one.
    std::vector<std::string> out;
    const auto all = fake_.rest().requests();
    for (std::size_t i = from; i < all.size(); ++i) {
      std::string path = all[i].path;
      if (path == FakeNotifications::kUnreadCount || path == FakeNotifications::kAnnouncements) {
        path = std::string(FakeNotifications::kNotifications);
      }
      if (out.empty() || out.back() != path) out.push_back(path);
    }
    return out;
  }
  // The codes of the warnings published since the last take.
  std::vector<std::string> warning_codes() {
    std::vector<std::string> out;
    for (const auto& e : of_kind(take_events(), events::EventKind::notification)) {
      out.emplace_back(e.payload.at("code").as_string());
    }
    return out;
  }
};

TEST_F(RealtimeTopicTest, StepsRunInTheirOrderAndTheCentreIsReadOnceForBothDomains) {
  go_online();
  fake_.rest().answer({"GET", "/api/v1/webhook-inboxes"}, FakeAnswer::json(R"({"items":[]})"));
  // Taken after going online, so the sign-in's own requests stay out of the paths compared below.
  const std::size_t before = fake_.rest().requests().size();
  // The domains are given out of order and webhooks twice. The project tree must still come first,
  // and the webhook inboxes last and once, so neither order nor repeats in the list may carry
  // over.
  run(state_->reconcile_realtime_topic({rt::RealtimeRefreshDomain::announcements, rt::RealtimeRefreshDomain::webhooks,
                                        rt::RealtimeRefreshDomain::notifications,
                                        rt::RealtimeRefreshDomain::project_tree,
                                        rt::RealtimeRefreshDomain::webhooks}));
  const auto paths = paths_after(before);
  ASSERT_FALSE(paths.empty());
  EXPECT_EQ(paths.front(), "/api/v1/project-tree");
  EXPECT_EQ(paths.back(), "/api/v1/webhook-inboxes");
  // The count covers the whole test. A separate centre read for each of the two domains would make
  // it 3.
  EXPECT_EQ(count("GET", FakeNotifications::kUnreadCount), 2u);  // the sign-in's and this one
  EXPECT_EQ(count("GET", "/api/v1/webhook-inboxes"), 1u);
  EXPECT_TRUE(warning_codes().empty());
}

TEST_F(RealtimeTopicTest, EachFailedStepWarnsWithItsOwnCodeAndTheOthersStillRun) {
  go_online();
  FakeNotifications center{fake_};
  // Only the announcements part of the centre read fails here, and that is enough for the whole
  // notification step to give its warning.
  center.fail_next(FakeNotifications::kAnnouncements, 503);
  fake_.rest().enqueue({"GET", "/api/v1/webhook-inboxes"}, FakeAnswer::empty(500));
  run(state_->reconcile_realtime_topic({rt::RealtimeRefreshDomain::notifications, rt::RealtimeRefreshDomain::webhooks,
                                        rt::RealtimeRefreshDomain::project_tree}));
  // The exact list also shows that the project tree step gave no warning, and that warnings follow
  // the order of the steps: notifications, then webhooks.
  EXPECT_EQ(warning_codes(),
            (std::vector<std::string>{"REALTIME_NOTIFICATION_REFRESH_FAILED", "REALTIME_WEBHOOK_REFRESH_FAILED"}));
}

TEST_F(RealtimeTopicTest, TheProjectTreeNeedsTheOnlineMode) {
  // The test never calls go_online. The unchanged request count shows that the step is refused
  // before anything is sent, yet the refusal still reaches the user as a warning.
  const std::size_t before = fake_.rest().requests().size();
  run(state_->reconcile_realtime_topic({rt::RealtimeRefreshDomain::project_tree}));
  EXPECT_EQ(fake_.rest().requests().size(), before);
  const auto warnings = notifications(take_events());
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0],
            "warning REALTIME_PROJECT_TREE_REFRESH_FAILED 收到项目状态变化，但项目树刷新暂未完成：身份认证失败：项目树实时刷新需要在线认证");
}

}  // namespace
}  // namespace vuru::desktop::test
