/*
 * Checks how notification records are read from JSON and written back, and how the settings of a
 * page request become query pairs. Record tests mostly take a body from the fake notification
 * service, change one spot of its text, and pass it to one of two helpers: one wants the read to
 * fail and hands back the error text, the other reads, writes and hands back the new JSON.
 * Comparisons are made on text, so member order and the form of numbers and times count as well as
 * the values.
 */
#include "core/notifications/records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/notifications/notifications.hpp"
#include "tests/fake_service/fake_notifications.hpp"

namespace vuru::core::notifications {
namespace {

using vuru::test::FakeNotifications;

constexpr std::string_view kId = "0190a0b1-0000-7000-8000-000000000001";

// If the read succeeds when it should not, the failure is recorded and an empty string comes back.
// The error is not touched in that case, and a caller searching the text for a message fails as
// well.
template <class T>
std::string notice_read_error(std::string_view body) {
  auto r = json::from_text<T>(body);
  EXPECT_FALSE(r) << body;
  return r ? std::string() : r.error().text();
}

// A failed read is recorded with the body and its error, then ends in an empty string, because the
// value must not be dereferenced after a failure.
template <class T>
std::string notice_round_trip(std::string_view body) {
  auto r = json::from_text<T>(body);
  EXPECT_TRUE(r) << body << (r ? "" : "\n" + r.error().text());
  if (!r) return {};
  auto text = json::to_text(*r);
  EXPECT_TRUE(text);
  return text ? *text : std::string();
}

// Changes the first match only. A pattern that is not found fails the test; otherwise the body
// would go on unedited and the caller would be checking the wrong input.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(NotificationRecords, NotificationIsWrittenInMemberOrderWithItsValuesAsRead) {
  const std::string body = FakeNotifications::notification_json(kId);
  // The order comes from the writer and not from the input: action_target arrives with project_id
  // before id and leaves with id first. The time keeps its half second and its +08:00 offset and
  // is not turned into UTC.
  EXPECT_EQ(notice_round_trip<UserNotificationResponse>(body),
            R"({"id":"0190a0b1-0000-7000-8000-000000000001","notification_type":"device.added","level":1,)"
            R"("title":"新设备","summary":"一台设备已加入","action_kind":"open_devices",)"
            R"("action_target":{"id":"d","project_id":"p"},"status":0,)"
            R"("occurred_at":"2024-05-01T08:00:00.5+08:00","read_at":null,"archived_at":null,)"
            R"("created_at":"2024-05-01T00:00:00Z","updated_at":"2024-05-01T00:00:00Z"})");
}

TEST(NotificationRecords, PresenceRules) {
  const std::string body = FakeNotifications::notification_json(kId);
  // A missing optional time fails the record; null is read as none.
  EXPECT_NE(notice_read_error<UserNotificationResponse>(replaced(body, R"("read_at":null,)", "")).find("missing field `read_at`"),
            std::string::npos);
  // Without action members the record reads and writes both as null.
  const auto bare = replaced(body, R"("action_kind":"open_devices","action_target":{"project_id":"p","id":"d"},)", "");
  const auto written = notice_round_trip<UserNotificationResponse>(bare);
  EXPECT_NE(written.find(R"("action_kind":null,"action_target":null,)"), std::string::npos) << written;
  // A page needs has_more; next_before_id may be absent.
  EXPECT_NE(notice_read_error<UserNotificationPageResponse>(R"({"notifications":[]})").find("missing field `has_more`"),
            std::string::npos);
  // An absent next_before_id is written out as null, so this round trip gives back more text than
  // it was given.
  EXPECT_EQ(notice_round_trip<UserNotificationPageResponse>(R"({"notifications":[],"has_more":false})"),
            R"({"notifications":[],"next_before_id":null,"has_more":false})");
  // One bad notification fails the whole page.
  const auto bad = replaced(body, R"("level":1)", R"("level":-1)");
  EXPECT_FALSE(json::from_text<UserNotificationPageResponse>(FakeNotifications::page_json({body, bad})));
}

TEST(NotificationRecords, NumbersIdsUnknownAndRepeatedMembers) {
  const std::string body = FakeNotifications::notification_json(kId);
  // 2.0 is refused for its form although its value is whole, and -1 for its sign. 4294967296 is
  // 2^32, one more than the largest level, which is accepted below.
  for (const std::string_view level : {"2.0", "-1", "4294967296"}) {
    EXPECT_FALSE(json::from_text<UserNotificationResponse>(replaced(body, R"("level":1)", "\"level\":" + std::string(level))))
        << level;
  }
  EXPECT_NE(notice_round_trip<UserNotificationResponse>(replaced(body, R"("level":1)", R"("level":4294967295)"))
                .find(R"("level":4294967295)"),
            std::string::npos);
  // The revision is 2^64 - 1. A double cannot hold it exactly, so the number must stay an integer
  // all the way through reading and writing.
  EXPECT_NE(notice_round_trip<SystemAnnouncementResponse>(FakeNotifications::announcement_json(kId))
                .find(R"("revision":18446744073709551615)"),
            std::string::npos);
  // Other id forms come back canonical.
  for (const std::string_view form : {"{0190A0B1-0000-7000-8000-000000000001}", "0190A0B1000070008000000000000001"}) {
    const auto other = FakeNotifications::notification_json(form);
    // 45 characters cover the id member alone: 7 for the opening up to the first quote of the
    // value, 36 for the id, and 2 for the closing quote and comma.
    EXPECT_EQ(notice_round_trip<UserNotificationResponse>(other).substr(0, 45),
              R"({"id":"0190a0b1-0000-7000-8000-000000000001",)");
  }
  // Unknown members are skipped, nested ones too; a repeated id fails even with the same value.
  const auto extra = replaced(body, R"("status":0,)", R"("status":0,"extra":{"deep":[1,{"x":null}]},)");
  EXPECT_EQ(notice_round_trip<UserNotificationResponse>(extra), notice_round_trip<UserNotificationResponse>(body));
  const auto twice = replaced(body, R"("status":0,)", R"("status":0,"id":"0190a0b1-0000-7000-8000-000000000001",)");
  EXPECT_NE(notice_read_error<UserNotificationResponse>(twice).find("duplicate field `id`"), std::string::npos);
}

TEST(NotificationRecords, ArrayFormHoldsEveryMemberInOrder) {
  // With no names in the array, position alone decides the member. This one has 13 values, nulls
  // included; the shorter one below drops the last time and is refused with a count of 12.
  const std::string full = std::string("[\"") + std::string(kId) +
                           R"(","t",1,"a","b",null,null,0,"2024-05-01T00:00:00Z",null,null,"2024-05-01T00:00:00Z","2024-05-01T00:00:00Z"])";
  EXPECT_TRUE(json::from_text<UserNotificationResponse>(full));
  const std::string short_one = std::string("[\"") + std::string(kId) +
                                R"(","t",1,"a","b",null,null,0,"2024-05-01T00:00:00Z",null,null,"2024-05-01T00:00:00Z"])";
  EXPECT_NE(notice_read_error<UserNotificationResponse>(short_one)
                .find("invalid length 12, expected struct UserNotificationResponse with 13 elements"),
            std::string::npos);
}

TEST(NotificationRecords, EmptyCentreAndPageQuery) {
  EXPECT_EQ(json::to_text(NotificationCenterSnapshot{}).value(),
            R"({"unread_count":0,"notifications":[],"next_before_id":null,"has_more":false,"announcements":[],)"
            R"("synchronized_at":null})");
  struct Case {
    std::uint32_t limit;
    bool archived;
    std::optional<Uuid> before;
    api::QueryPairs expected;
  };
  const auto id = Uuid::parse(kId).value();
  // The limit is held between 1 and 100: 50 passes unchanged, 0 becomes 1 and 500 becomes 100. A
  // before_id pair is added only when an id is given.
  const std::vector<Case> cases = {
      {50, false, std::nullopt, {{"limit", "50"}, {"include_archived", "false"}}},
      {0, true, std::nullopt, {{"limit", "1"}, {"include_archived", "true"}}},
      {500, false, id, {{"limit", "100"}, {"include_archived", "false"}, {"before_id", std::string(kId)}}},
  };
  for (const auto& c : cases) EXPECT_EQ(page_query(c.limit, c.archived, c.before), c.expected) << c.limit;
}

}  // namespace
}  // namespace vuru::core::notifications
