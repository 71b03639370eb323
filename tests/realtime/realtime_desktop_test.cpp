// The realtime session of the desktop program end to end: signed in against the fake service,
// the phases, the resume frame, the reconciliation of the five domains, a webhook event, a dropped
// connection, a new state on the same folder, a rejected ticket and a stop while connecting.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "tests/realtime/realtime_desktop_fixture.hpp"

namespace vuru::desktop::test {
namespace {

namespace rtd = core::realtime;

TEST_F(RealtimeDesktopTest, SignInResumesAtTheHelloReconcilesEverythingThenFollowsAWebhookEvent) {
  listener_->set_cursor(500);
  std::mutex file_mutex;
  std::optional<std::string> file_at_ack;
  listener_->set_script([&](RealtimeListener::Connection& c, std::size_t) {
    if (!c.send_text(listener_->hello(500)) || !read_until(c, "\"resume\"")) return;
    if (!c.send_text(RealtimeListener::resumed(500)) || !c.send_text(RealtimeListener::event(501))) return;
    if (!read_until(c, ack_of(501))) return;
    {
      std::lock_guard lock(file_mutex);
      file_at_ack = read_whole_file(cursor_path_);
    }
    listener_->set_cursor(501);
  });
  sign_in();
  run_until([&] { return listener_->cursor() == 501 && !refreshes("event").empty(); });
  run_until([&] {
    auto s = last_state();
    return s && s->at("pending_refresh_domains").to_number<std::int64_t>() == 0 && s->at("last_ack_sent_event_id").to_number<std::int64_t>() == 501;
  });

  auto seen = phases();
  const auto ready = std::find(seen.begin(), seen.end(), "ready");
  ASSERT_NE(ready, seen.end());
  EXPECT_EQ(std::vector<std::string>(seen.begin(), ready + 1),
            (std::vector<std::string>{"requesting_ticket", "connecting", "waiting_hello", "resuming", "ready"}));
  const auto frames = listener_->client_frames();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0], R"({"type":"resume","protocol_version":1,"after_event_id":500})");

  // One reconciliation of all five domains, then the event's own refresh; in that order.
  const auto all_refreshes = of(events::EventKind::realtime_refresh);
  ASSERT_EQ(all_refreshes.size(), 2u);
  EXPECT_EQ(all_refreshes[0].at("reason").as_string(), "reconciliation");
  boost::json::array five;
  for (const auto d : rtd::kAllRefreshDomains) five.emplace_back(rtd::domain_name(d));
  EXPECT_EQ(all_refreshes[0].at("domains").as_array(), five);
  EXPECT_EQ(all_refreshes[1].at("reason").as_string(), "event");
  EXPECT_EQ(all_refreshes[1].at("event_id").to_number<std::int64_t>(), 501);
  EXPECT_EQ(all_refreshes[1].at("event_type").as_string(), "webhook.inbox.item_received");
  EXPECT_EQ(all_refreshes[1].at("domains").as_array(), (boost::json::array{"webhooks"}));

  // After the ticket: the five domains' reads, then the event's inbox read.
  const auto paths = paths_since(index_of_ticket_request());
  auto has = [&](const std::string& p) { return std::find(paths.begin(), paths.end(), p) != paths.end(); };
  EXPECT_TRUE(has("GET /api/v1/project-tree"));
  EXPECT_TRUE(has("GET /api/v1/account/document-keyring"));
  EXPECT_TRUE(has("GET " + std::string(vuru::test::FakeNotifications::kNotifications)));
  EXPECT_TRUE(has("GET " + std::string(vuru::test::FakeNotifications::kUnreadCount)));
  EXPECT_TRUE(has("GET " + std::string(vuru::test::FakeNotifications::kAnnouncements)));
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "GET /api/v1/webhook-inboxes"), 2);

  // The file held the event when its ack reached the service.
  {
    std::lock_guard lock(file_mutex);
    ASSERT_TRUE(file_at_ack.has_value());
    EXPECT_NE(file_at_ack->find("\"last_processed_event_id\": 501"), std::string::npos) << *file_at_ack;
  }
  // The state that cleared the domain came after the event's refresh.
  std::size_t refresh_at = 0, cleared_at = 0;
  const auto& events_seen = published();
  for (std::size_t i = 0; i < events_seen.size(); ++i) {
    if (events_seen[i].kind == events::EventKind::realtime_refresh) refresh_at = i;
    if (events_seen[i].kind == events::EventKind::realtime_state &&
        events_seen[i].payload.at("pending_refresh_domains").to_number<std::int64_t>() == 0)
      cleared_at = i;
  }
  EXPECT_GT(cleared_at, refresh_at);
}

TEST_F(RealtimeDesktopTest, ADroppedConnectionResumesEachEventReachesTheFrontEndOnceAndANewStateResumesFromTheFile) {
  listener_->stream_events(200, 120);
  sign_in();
  run_until([&] {
    auto s = last_state();
    return listener_->cursor() == 200 && refreshes("event").size() >= 200 && s &&
           s->at("last_ack_sent_event_id").to_number<std::int64_t>() == 200;
  });

  EXPECT_EQ(listener_->tickets_issued(), 2u);
  EXPECT_EQ(listener_->upgrades(), 2u);
  EXPECT_EQ(waits_.size(), 1u);
  const auto seen = phases();
  EXPECT_NE(std::find(seen.begin(), seen.end(), "reconnect_wait"), seen.end());
  std::map<std::int64_t, int> per_id;
  for (const auto& r : refreshes("event")) ++per_id[r.at("event_id").to_number<std::int64_t>()];
  ASSERT_EQ(per_id.size(), 200u);
  EXPECT_EQ(per_id.begin()->first, 1);
  EXPECT_EQ(per_id.rbegin()->first, 200);
  for (const auto& [id, n] : per_id) EXPECT_EQ(n, 1) << "event " << id;
  EXPECT_NE(read_whole_file(cursor_path_).find("\"last_processed_event_id\": 200"), std::string::npos);

  // A new state on the same folder: the manager reads the file and resumes after 200.
  run(state_->services()->realtime->stop());
  auto next = composition::build_app_state(state_options());
  ASSERT_TRUE(next) << next.error().display();
  state_ = std::move(next).value();
  desktop_.register_state(state_);
  events_.emplace(state_->services()->events.subscribe());
  published_.clear();
  attach_tasks();
  sign_in();
  run_until([&] {
    auto s = last_state();
    return s && s->at("phase").as_string() == "ready";
  });
  // The newest resume is the new state's: the old connection's reader may still record its last
  // frames after it.
  const auto frames = listener_->client_frames();
  const auto newest_resume = std::find_if(frames.rbegin(), frames.rend(), [](const std::string& f) {
    return f.find(R"("type":"resume")") != std::string::npos;
  });
  ASSERT_NE(newest_resume, frames.rend());
  EXPECT_EQ(*newest_resume, R"({"type":"resume","protocol_version":1,"after_event_id":200})")
      << ::testing::PrintToString(frames);
  EXPECT_TRUE(refreshes("reconciliation").empty());
  EXPECT_EQ(last_state()->at("local_processed_event_id").to_number<std::int64_t>(), 200);
}

TEST_F(RealtimeDesktopTest, TicketRejectedTwiceSignsTheClientOut) {
  for (int i = 0; i < 2; ++i) {
    fake_.rest().enqueue({"POST", std::string(RealtimeListener::kTicketPath)},
                         FakeAnswer::json(R"({"code":"UNAUTHORIZED","message":"no"})", 401));
  }
  store_signed_in_credential();
  // Every refresh succeeds (the keyring's activation takes one too): only the tickets are refused.
  session_->answer_refreshes_live();
  auto reply = call("auth_restore");
  ASSERT_TRUE(reply.resolved) << reply.json;
  run_until([&] { return !state_->is_online_mode(); });

  EXPECT_EQ(count("POST", RealtimeListener::kTicketPath), 2u);
  EXPECT_EQ(listener_->upgrades(), 0u);
  EXPECT_EQ(of_kind(published(), events::EventKind::session_invalidated).size(), 1u);
  const auto states = auth_states(published());
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back(), "anonymous/anonymous");
}

// Tickets that keep arriving expired by this computer's clock become one warning for the window's
// banner and the notifications, while the reconnects go on.
TEST_F(RealtimeDesktopTest, TicketsExpiredInARowWarnThatTheClockIsAhead) {
  listener_->stream_events(0);
  for (std::uint64_t i = 0; i < core::realtime::kClockAheadExpiries; ++i) {
    fake_.rest().enqueue({"POST", std::string(RealtimeListener::kTicketPath)},
                         FakeAnswer::json(R"({"ticket":"tk-old","connect_url":")" + realtime_url_ +
                                          R"(","protocol_version":1,"expires_at":"2000-01-01T00:00:00Z"})"));
  }
  sign_in();
  const auto warned = [&] {
    std::vector<boost::json::object> found;
    for (const auto& n : of(events::EventKind::notification)) {
      if (n.at("code").as_string() == realtime::kClockAheadCode) found.push_back(n);
    }
    return found;
  };
  run_until([&] { return !warned().empty(); });
  // The next ticket is good: the channel comes up and nothing more is said.
  run_until([&] {
    const auto all = of(events::EventKind::realtime_state);
    return !all.empty() && all.back().at("phase") == "ready";
  });
  const auto told = warned();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].at("level"), "warning");
  EXPECT_EQ(told[0].at("message").as_string(), realtime::kClockAheadMessage);
}

class RealtimeDesktopStallTest : public RealtimeDesktopTest {
 protected:
  RealtimeDesktopStallTest() { stall_connect_ = true; }
};

TEST_F(RealtimeDesktopStallTest, SignOutWhileConnectingEndsTheSession) {
  // The ticket names the listener that never answers the upgrade.
  fake_.rest().enqueue({"POST", std::string(RealtimeListener::kTicketPath)},
                       FakeAnswer::json(R"({"ticket":"tk-stall","connect_url":")" + realtime_url_ +
                                        R"(","protocol_version":1,"expires_at":"2999-01-01T00:00:00Z"})"));
  sign_in();
  run_until([&] {
    const auto seen = phases();
    return std::find(seen.begin(), seen.end(), "connecting") != seen.end();
  });
  // The handshake limit is far away: the stop ends it (after its grace, by aborting the loop).
  session_->answer_logout();
  auto reply = call("auth_logout");
  ASSERT_TRUE(reply.resolved) << reply.json;
  run_until([&] {
    auto s = last_state();
    return s && s->at("phase").as_string() == "disconnected";
  });
  EXPECT_FALSE(state_->is_online_mode());
}

}  // namespace
}  // namespace vuru::desktop::test
