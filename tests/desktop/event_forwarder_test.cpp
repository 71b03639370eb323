/*
 * Sends events through a channel into the forwarder and checks what reaches the pages: topic
 * names, JSON text, order and the notice for lost events. The forwarding tests subscribe and spawn
 * the forwarder before they send, run the driver's loop until idle, and then read what was
 * emitted. Destroying the sender closes the channel, which lets the forwarder finish.
 */
#include "desktop/events/event_forwarder.hpp"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include "desktop/app_state/app_state.hpp"
#include "tests/common/desktop_driver.hpp"

namespace vuru::desktop::events {
namespace {

using testing::DesktopDriver;

// The number in the payload shows which events survived and in what order.
AppEvent numbered(int n) { return AppEvent::of(EventKind::capture, boost::json::object{{"type", "created"}, {"n", n}}); }

TEST(EventForwarderTest, AReceiverThatFellBehindGetsOneLagNoticeThenTheOldestHeldEvents) {
  DesktopDriver desktop;
  std::optional<EventSender> sender{std::in_place, kEventChannelCapacity};
  spawn_event_forwarder(desktop, sender->subscribe());
  // The loop does not run between the sends, so all 2049 pile up unread. One is lost, and the
  // notice plus the 2048 held events make 2049 emitted ones.
  for (int n = 1; n <= 2049; ++n) sender->send(numbered(n));
  sender.reset();  // the channel closes once the forwarder has drained it
  desktop.run_until_idle();

  const auto events = desktop.events();
  ASSERT_EQ(events.size(), 2049u);
  EXPECT_EQ(events[0].name, "vexlin://notification");
  EXPECT_EQ(events[0].payload,
            R"({"level":"warning","code":"EVENT_STREAM_LAGGED","message":"客户端状态事件处理滞后，已跳过 1 条事件，请刷新当前页面"})");
  // Event 1 was the lost one, so index 1 holds n = 2 and the last index, 2048, holds n = 2049.
  for (std::size_t i = 1; i < events.size(); ++i) {
    ASSERT_EQ(events[i].name, "vexlin://capture");
    ASSERT_EQ(events[i].payload, R"({"type":"created","n":)" + std::to_string(i + 1) + "}");
  }
}

TEST(EventForwarderTest, EmitsEveryTopicUnderItsNameAndDropsTheInternalKind) {
  DesktopDriver desktop;
  std::optional<EventSender> sender{std::in_place, kEventChannelCapacity};
  spawn_event_forwarder(desktop, sender->subscribe());
  // This kind has no topic name, so four events are sent and three come out, in the order sent.
  sender->send(AppEvent::session_invalidated("rejected"));
  sender->send(AppEvent::notification(AppNotification{"error", "SESSION_INVALIDATED", "会话已失效"}));
  sender->send(AppEvent::realtime_refresh(RealtimeRefreshEvent{"reconciliation", {}, {}, {}, {}, {"usage", "webhooks"}}));
  sender->send(AppEvent::of(EventKind::auth_state, boost::json::object{{"status", "anonymous"}}));
  desktop.run_until_idle();
  sender.reset();
  desktop.run_until_idle();

  const auto events = desktop.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].name, "vexlin://notification");
  EXPECT_EQ(events[0].payload, R"({"level":"error","code":"SESSION_INVALIDATED","message":"会话已失效"})");
  EXPECT_EQ(events[1].name, "vexlin://realtime-refresh");
  EXPECT_EQ(events[1].payload,
            R"({"reason":"reconciliation","event_id":null,"event_type":null,"aggregate_type":null,"aggregate_id":null,"domains":["usage","webhooks"]})");
  EXPECT_EQ(events[2].name, "vexlin://auth-state");
}

// The events of a tunnelled request whose topics no page listens to are passed over by the
// channel: they are not emitted, and a flood of them leaves the forwarder no lag to report.
TEST(EventForwarderTest, PassesOverWhatNoPageListensTo) {
  DesktopDriver desktop;
  desktop.listen_only({"vexlin://capture"});
  std::optional<EventSender> sender{std::in_place, kEventChannelCapacity};
  spawn_event_forwarder(desktop, sender->subscribe());
  desktop.run_until_idle();
  // 3000 is more than the 2049 that already cause a lag notice above, so without the filter a
  // notice would come out as well.
  for (int n = 1; n <= 3000; ++n) sender->send(AppEvent::of(EventKind::http_worker, boost::json::object{{"n", n}}));
  sender->send(numbered(1));
  sender.reset();
  desktop.run_until_idle();

  const auto events = desktop.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "vexlin://capture");
  EXPECT_EQ(events[0].payload, R"({"type":"created","n":1})");
}

TEST(EventForwarderTest, EndsQuietlyWhenTheChannelCloses) {
  DesktopDriver desktop;
  bool ended = false;
  {
    EventSender sender{kEventChannelCapacity};
    auto rx = sender.subscribe();
    // The lambda takes parameters instead of captures: parameters live in the coroutine frame,
    // while captures would vanish with the temporary lambda at the end of the statement.
    desktop.runtime().spawn([](DesktopDriver& d, EventReceiver r, bool& done) -> boost::asio::awaitable<void> {
      co_await forward_events(d, std::move(r));
      done = true;
    }(desktop, std::move(rx), ended));
    // An idle but open channel must keep the forwarder waiting; the sender is destroyed only at
    // the end of this block.
    desktop.run_until_idle();
    EXPECT_FALSE(ended);
  }
  desktop.run_until_idle();
  EXPECT_TRUE(ended);
  EXPECT_TRUE(desktop.events().empty());
}

TEST(EventForwarderTest, EveryTopicNameIsAcceptedByTheShell) {
  // Every kind from 0 up to notification needs a name, so session_invalidated, which has none,
  // must come after them in the enum.
  for (int k = 0; k <= static_cast<int>(EventKind::notification); ++k) {
    const auto name = event_name(static_cast<EventKind>(k));
    ASSERT_TRUE(name.has_value());
    EXPECT_TRUE(is_valid_event_name(*name)) << *name;
    EXPECT_TRUE(name->starts_with("vexlin://"));
  }
  EXPECT_FALSE(event_name(EventKind::session_invalidated).has_value());
  EXPECT_EQ(*event_name(EventKind::notification_center_state), "vexlin://notification-center-state");
}

}  // namespace
}  // namespace vuru::desktop::events
