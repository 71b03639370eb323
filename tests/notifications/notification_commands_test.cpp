// The notification centre through the IPC commands: what the commands send and answer over their
// context, and the centre the state holds and publishes, with the account-context join, over an
// application state; against the fake service.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/notifications/notifications.hpp"
#include "tests/app_state/app_state_fixture.hpp"
#include "tests/common/session_context_fixture.hpp"
#include "tests/fake_service/fake_notifications.hpp"

namespace vuru::desktop::test {
namespace {

using vuru::test::FakeNotifications;

// The tests send this id in other spellings too, such as upper case in braces, and expect this
// lower-case, hyphenated form in the paths and queries that reach the fake.
constexpr std::string_view kNoticeId = "0190a0b1-0000-7000-8000-00000000000a";
constexpr std::string_view kAnnouncementId = "0190a0b1-0000-7000-8000-00000000000b";

// The centre both fixtures' fake answers: one notification, three unread, one announcement.
void answer_one_of_each(FakeNotifications& center) {
  // The cursor is handed over as JSON text, hence the quotes added round the id.
  center.answer_center(FakeNotifications::page_json({FakeNotifications::notification_json(kNoticeId)},
                                                    "\"" + std::string(kNoticeId) + "\"", true),
                       3, FakeNotifications::announcements_json({FakeNotifications::announcement_json(kAnnouncementId)}));
}

// Strings come back without quotes and other values as JSON text, so 3 reads as "3" and true as
// "true". If the reply is no object or lacks the key, the whole reply is returned, which makes the
// failing comparison print it.
std::string reply_member(const vuru::testing::IpcReply& reply, std::string_view key) {
  const auto v = reply.value();
  if (!v.is_object() || !v.as_object().contains(key)) return reply.json;
  const auto& member = v.at(key);
  return member.is_string() ? std::string(member.as_string()) : boost::json::serialize(member);
}

// The reads of the centre's three parts the fake has received.
std::size_t center_reads(const FakeNotifications& center) {
  // One complete reload adds exactly three, one for each part. Tests therefore compare the sum
  // before and after a command.
  return center.requests_to("GET", FakeNotifications::kNotifications).size() +
         center.requests_to("GET", FakeNotifications::kUnreadCount).size() +
         center.requests_to("GET", FakeNotifications::kAnnouncements).size();
}

// The commands over their context, with no application state: the reload goes straight to the
// service; what the state adds to it (its centre slot, notification-center-state) is the state
// fixture's business.
class NotificationContextTest : public SessionContextTest {
 protected:
  // The base fixture is set up first, because the lines after it use its fake_, auth_ and
  // desktop_. The contexts are filled completely before they are handed to desktop_, as the
  // pointer is moved away there.
  void SetUp() override {
    SessionContextTest::SetUp();
    center_.emplace(fake_);
    answer_one_of_each(*center_);
    auto contexts = std::make_shared<commands::CommandContexts>();
    contexts->notification.auth = auth_;
    contexts->notification.is_online = is_online();
    // Takes its own copy of auth_, so the callback does not depend on the fixture object. It only
    // fetches: the result is neither held nor published.
    contexts->notification.refresh_center = [auth = auth_] {
      return core::notifications::fetch_notification_center(*auth);
    };
    desktop_.manage_command_contexts(std::move(contexts));
  }

  std::size_t reads() { return center_reads(*center_); }

  // An optional, so that it can be built in SetUp after the base fixture's own set-up.
  std::optional<FakeNotifications> center_;
};

// Runs the commands over a full application state, so a reload here also replaces the held centre
// and publishes an event, which the tests compare with the reply.
class NotificationCommandsTest : public AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    center_.emplace(fake_);
    answer_one_of_each(*center_);
  }

  // Gives the held centre as JSON text, ready to be compared with a serialised reply or event
  // payload.
  std::string held_center() { return core::json::to_text(state_->notification_center()).value(); }
  std::size_t reads() { return center_reads(*center_); }

  std::optional<FakeNotifications> center_;
};

TEST_F(NotificationCommandsTest, MarkReadPostsTheCanonicalIdThenReloadsAndPublishesTheCentre) {
  go_online();
  center_->answer_notification_action(kNoticeId, "read");
  // Taken after going online, so that reads made on the way there do not count.
  const std::size_t reads_before = reads();
  // The id is sent in braces and upper case; the POST path checked below has the canonical form.
  auto reply = call("notification_mark_read", R"({"notificationId":"{0190A0B1-0000-7000-8000-00000000000A}"})");
  ASSERT_TRUE(reply.resolved) << reply.json;
  EXPECT_EQ(center_->requests_to("POST", "/api/v1/notifications/" + std::string(kNoticeId) + "/read").size(), 1u);
  EXPECT_EQ(reads(), reads_before + 3);
  const auto pages = center_->requests_to("GET", FakeNotifications::kNotifications);
  ASSERT_FALSE(pages.empty());
  // The last page request is the one from the reload, and it shows the default limit and archive
  // setting.
  EXPECT_EQ(pages.back().query, "limit=50&include_archived=false");
  EXPECT_EQ(center_->requests_to("GET", FakeNotifications::kUnreadCount).back().query, "");
  // The reply is the reloaded centre, the one held and the one published.
  EXPECT_EQ(reply_member(reply, "unread_count"), "3");
  EXPECT_EQ(reply_member(reply, "next_before_id"), kNoticeId);
  // Comparing the serialised texts covers the whole centre, member order included, and not just
  // the two members above.
  EXPECT_EQ(boost::json::serialize(reply.value()), held_center());
  const auto published = of_kind(take_events(), events::EventKind::notification_center_state);
  // One command must publish the centre once, not once for each of its three reads.
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(boost::json::serialize(published[0].payload), held_center());
}

TEST_F(NotificationContextTest, TheStateChangesEachPostOnceAndAnswerWithTheCentre) {
  go_online();
  center_->answer_notification_action(kNoticeId, "archive");
  center_->answer_announcement_action(kAnnouncementId, "read");
  center_->answer_announcement_action(kAnnouncementId, "dismiss");
  // Neither number is 3, so an unread count of 3 in the reply can only have come from the reload.
  center_->answer_read_all(7, 9);
  struct Case {
    std::string_view command;
    std::string payload;
    std::string path;
  };
  // The payloads spell the ids in three ways: hyphenated, with the urn:uuid: prefix, and as 32
  // upper-case hex digits without hyphens. Each has to end in the same canonical path.
  const std::vector<Case> cases = {
      {"notification_archive", R"({"notificationId":")" + std::string(kNoticeId) + "\"}",
       "/api/v1/notifications/" + std::string(kNoticeId) + "/archive"},
      {"announcement_mark_read", R"({"announcementId":"urn:uuid:)" + std::string(kAnnouncementId) + "\"}",
       "/api/v1/announcements/" + std::string(kAnnouncementId) + "/read"},
      {"announcement_dismiss", R"({"announcementId":"0190A0B100007000800000000000000B"})",
       "/api/v1/announcements/" + std::string(kAnnouncementId) + "/dismiss"},
      {"notification_mark_all_read", "{}", "/api/v1/notifications/read-all"},
  };
  for (const auto& c : cases) {
    auto reply = call(c.command, c.payload);
    ASSERT_TRUE(reply.resolved) << c.command << " " << reply.json;
    // The paths all differ, so a count of one for each path shows that its command posted exactly
    // once.
    EXPECT_EQ(center_->requests_to("POST", c.path).size(), 1u) << c.command;
    // The unread count is the one the reload read, not the one of the read-all answer.
    EXPECT_EQ(reply_member(reply, "unread_count"), "3") << c.command;
  }
}

TEST_F(NotificationContextTest, ArgumentsAndTheOnlineGuardAreCheckedInOrder) {
  // Offline: the guard answers before the argument is looked at, and nothing is sent.
  auto offline = call("notification_mark_read", R"({"notificationId":"not a uuid"})");
  // The same kind of bad id gives INVALID_UUID once online, so this code shows that the guard ran
  // first.
  EXPECT_EQ(reply_member(offline, "code"), "ONLINE_AUTHENTICATION_REQUIRED");
  EXPECT_EQ(reply_member(offline, "category"), "OFFLINE_ACCESS");
  EXPECT_EQ(reply_member(offline, "message"), "通知与公告需要连接 Server");
  EXPECT_EQ(reply_member(offline, "retryable"), "true");
  EXPECT_EQ(reply_member(call("notification_center_get"), "code"), "ONLINE_AUTHENTICATION_REQUIRED");
  EXPECT_EQ(reply_member(call("notification_page_get", R"({"beforeId":""})"), "code"), "ONLINE_AUTHENTICATION_REQUIRED");
  // Malformed arguments are refused by the IPC layer even offline.
  for (const std::string_view bad : {R"({})", R"({"notificationId":7})"}) {
    // A missing or wrongly typed argument fails before the command itself runs, so the reply must
    // not carry the guard's code.
    auto reply = call("notification_mark_read", bad);
    EXPECT_FALSE(reply.resolved);
    EXPECT_EQ(reply.json.find("ONLINE_AUTHENTICATION_REQUIRED"), std::string::npos) << bad;
  }
  // 4294967296 is 2^32, one more than an unsigned 32-bit limit can hold; a limit that is merely
  // large, such as 500, is accepted and lowered instead.
  for (const std::string_view bad : {R"({"limit":-1})", R"({"limit":2.5})", R"({"limit":4294967296})"}) {
    auto reply = call("notification_page_get", bad);
    EXPECT_FALSE(reply.resolved);
    EXPECT_EQ(reply.json.find("ONLINE_AUTHENTICATION_REQUIRED"), std::string::npos) << bad;
  }
  // Neither the guard nor the argument refusals may have let a read through.
  EXPECT_EQ(reads(), 0u);

  go_online();
  const std::size_t reads_online = reads();
  struct Case {
    std::string_view command;
    std::string payload;
    std::string message;
  };
  // The leading space shows that ids are not trimmed. The nil UUID is well formed but has its own
  // message, and an empty beforeId counts as a bad id, not as an absent one.
  const std::vector<Case> cases = {
      {"notification_archive", R"({"notificationId":" 0190a0b1-0000-7000-8000-00000000000a"})",
       "notification_id 不是有效 UUID"},
      {"announcement_dismiss", R"({"announcementId":"00000000-0000-0000-0000-000000000000"})",
       "announcement_id 不能是 Nil UUID"},
      {"notification_page_get", R"({"beforeId":""})", "before_id 不是有效 UUID"},
  };
  for (const auto& c : cases) {
    auto reply = call(c.command, c.payload);
    EXPECT_EQ(reply_member(reply, "code"), "INVALID_UUID") << c.command;
    EXPECT_EQ(reply_member(reply, "category"), "VALIDATION") << c.command;
    EXPECT_EQ(reply_member(reply, "message"), c.message) << c.command;
  }
  // The refusals must come before any request, so the count stays where it was after going online.
  EXPECT_EQ(reads(), reads_online);
}

TEST_F(NotificationCommandsTest, APageReadKeepsNothing) {
  go_online();
  const std::string held = held_center();
  // A limit of 500 is lowered to 100 before it is sent, and the braced id reaches the query in
  // canonical form.
  auto reply = call("notification_page_get",
                    R"({"beforeId":"{0190A0B1-0000-7000-8000-00000000000A}","limit":500,"includeArchived":true})");
  ASSERT_TRUE(reply.resolved) << reply.json;
  EXPECT_EQ(center_->requests_to("GET", FakeNotifications::kNotifications).back().query,
            "limit=100&include_archived=true&before_id=" + std::string(kNoticeId));
  EXPECT_EQ(boost::json::serialize(reply.value().at("next_before_id")), "\"" + std::string(kNoticeId) + "\"");
  EXPECT_EQ(reply.value().as_object().size(), 3u);
  // Explicit nulls give the defaults of 50 and false, and without a beforeId the query has no
  // before_id at all.
  auto newest = call("notification_page_get", R"({"limit":null,"includeArchived":null})");
  ASSERT_TRUE(newest.resolved) << newest.json;
  EXPECT_EQ(center_->requests_to("GET", FakeNotifications::kNotifications).back().query,
            "limit=50&include_archived=false");
  // Reading older pages must not replace the centre the state holds, nor announce a new one below.
  EXPECT_EQ(held_center(), held);
  EXPECT_TRUE(of_kind(take_events(), events::EventKind::notification_center_state).empty());
}

TEST_F(NotificationCommandsTest, OneFailedReadFailsTheFetchAndKeepsTheHeldCentre) {
  go_online();
  const std::string held = held_center();
  // Just one of the three reads fails, and only once, so the later fetch in this test can succeed.
  center_->fail_next(FakeNotifications::kAnnouncements, 500);
  auto reply = call("notification_center_get");
  EXPECT_FALSE(reply.resolved);
  // The HTTP status of the failed read reaches the caller in the error reply.
  EXPECT_EQ(reply_member(reply, "status"), "500") << reply.json;
  // The parts that were read successfully must not be mixed into the held centre: it is replaced
  // as a whole or not at all.
  EXPECT_EQ(held_center(), held);
  EXPECT_TRUE(of_kind(take_events(), events::EventKind::notification_center_state).empty());
  // The next fetch succeeds and is what the command answers, holds and publishes.
  auto again = call("notification_center_get");
  ASSERT_TRUE(again.resolved) << again.json;
  EXPECT_EQ(boost::json::serialize(again.value()), held_center());
  EXPECT_FALSE(again.value().at("synchronized_at").is_null());
}

TEST_F(NotificationCommandsTest, SignInPublishesTheCentreAndTheStabilityOncePerSession) {
  // Set before the restore, so the failure hits the centre fetch that follows the sign-in. The
  // sign-in itself must still succeed and report the trouble only as a warning.
  center_->fail_next(FakeNotifications::kUnreadCount, 500);
  store_signed_in_credential();
  auto restored = call("auth_restore");
  ASSERT_TRUE(restored.resolved) << restored.json;
  auto events = take_events();
  std::vector<std::string> sync_warnings;
  for (const auto& line : notifications(events)) {
    // Cuts each warning at the full-width colon, leaving out the detail after it; a line without
    // the colon is kept whole.
    if (line.find("_SYNC_FAILED") != std::string::npos) sync_warnings.push_back(line.substr(0, line.find("：")));
  }
  ASSERT_EQ(sync_warnings.size(), 1u);
  // rfind with position 0 is a prefix test: it gives 0 only if the line starts with this text.
  EXPECT_EQ(sync_warnings[0].rfind("warning NOTIFICATION_SYNC_FAILED 账号已登录，但通知与公告暂未同步", 0), 0u);
  EXPECT_EQ(of_kind(events, events::EventKind::device_stability_state).size(), 1u);
  EXPECT_EQ(center_->requests_to("PUT", FakeNotifications::kStabilitySignal).size(), 1u);

  // Another activation of the same session reports nothing; a forced refresh does.
  run(state_->activate_online_context(*state_->services()->auth_manager->session_snapshot(), false));
  // take_events hands over only what came since the last call, so the stability event of the
  // sign-in is no longer among these.
  events = take_events();
  // The failure set at the start is used up, so this activation loads and publishes the centre,
  // while the stability signal is not sent again for the same session.
  EXPECT_EQ(of_kind(events, events::EventKind::notification_center_state).size(), 1u);
  EXPECT_TRUE(of_kind(events, events::EventKind::device_stability_state).empty());
  EXPECT_EQ(center_->requests_to("PUT", FakeNotifications::kStabilitySignal).size(), 1u);
  auto forced = call("device_stability_signal_refresh");
  ASSERT_TRUE(forced.resolved) << forced.json;
  // The explicit command sends a second signal although the session has already reported one.
  EXPECT_EQ(center_->requests_to("PUT", FakeNotifications::kStabilitySignal).size(), 2u);
  EXPECT_EQ(of_kind(take_events(), events::EventKind::device_stability_state).size(), 1u);
}

}  // namespace
}  // namespace vuru::desktop::test
