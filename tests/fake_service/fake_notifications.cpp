/*
 * Builds the JSON bodies of the notification centre by joining text and registers them as scripted
 * answers on the service's REST side. The static builders nest: single notifications or
 * announcements go into the list builders, whose text is then handed to answer_center. Nothing is
 * stored here beyond the service reference, and what the client sent is read back from the
 * service's log.
 */
#include "tests/fake_service/fake_notifications.hpp"

namespace vuru::test {

// read_at is pasted in raw, so a time has to bring its own JSON quotes while null comes without
// them; id goes between quotes unescaped. The fixed times mix spellings: 08:00:00.500+08:00 is
// half a second after 00:00:00Z of the same day.
std::string FakeNotifications::notification_json(std::string_view id, std::string_view read_at) {
  return R"({"id":")" + std::string(id) +
         R"(","notification_type":"device.added","level":1,"title":"新设备","summary":"一台设备已加入",)"
         R"("action_kind":"open_devices","action_target":{"project_id":"p","id":"d"},"status":0,)"
         R"("occurred_at":"2024-05-01T08:00:00.500+08:00","read_at":)" + std::string(read_at) +
         R"(,"archived_at":null,"created_at":"2024-05-01T00:00:00Z","updated_at":"2024-05-01T00:00:00+00:00"})";
}

std::string FakeNotifications::announcement_json(std::string_view id, std::string_view dismissed_at) {
  // The revision is 2^64 - 1, the largest unsigned 64-bit value, so a reader that goes through a
  // signed integer or a double cannot keep it exactly.
  return R"({"id":")" + std::string(id) +
         R"(","announcement_code":"maintenance","title":"维护","summary":"今晚维护","body_markdown":"**今晚**",)"
         R"("severity":2,"revision":18446744073709551615,"published_at":"2024-05-01T00:00:00Z","expires_at":null,)"
         R"("read_at":null,"dismissed_at":)" + std::string(dismissed_at) + "}";
}

std::string FakeNotifications::page_json(const std::vector<std::string>& notifications,
                                         std::string_view next_before_id, bool has_more) {
  std::string items;
  // The comma goes in front of every item but the first, so an empty list gives [] and two items
  // give [a,b].
  for (const auto& n : notifications) items += (items.empty() ? "" : ",") + n;
  return R"({"notifications":[)" + items + R"(],"next_before_id":)" + std::string(next_before_id) +
         R"(,"has_more":)" + (has_more ? "true" : "false") + "}";
}

std::string FakeNotifications::announcements_json(const std::vector<std::string>& announcements) {
  std::string items;
  for (const auto& a : announcements) items += (items.empty() ? "" : ",") + a;
  return R"({"announcements":[)" + items + "]}";
}

// The count is not derived from the page, so the two can be scripted to disagree.
void FakeNotifications::answer_center(std::string page, std::uint64_t unread, std::string announcements) {
  service_.rest().answer({"GET", std::string(kNotifications)}, FakeAnswer::json(std::move(page)));
  service_.rest().answer({"GET", std::string(kUnreadCount)}, FakeAnswer::json(unread_count_json(unread)));
  service_.rest().answer({"GET", std::string(kAnnouncements)}, FakeAnswer::json(std::move(announcements)));
}

void FakeNotifications::answer_stability(std::uint64_t associated_devices) {
  service_.rest().answer({"PUT", std::string(kStabilitySignal)},
                         FakeAnswer::json(R"({"signal_version":1,"associated_physical_device_count":)" +
                                          std::to_string(associated_devices) + "}"));
}

void FakeNotifications::answer_notification_action(std::string_view id, std::string_view action) {
  // The answer carries a filled read_at whatever the action is; the raw string holds the JSON
  // quotes that notification_json does not add.
  service_.rest().answer({"POST", std::string(kNotifications) + "/" + std::string(id) + "/" + std::string(action)},
                         FakeAnswer::json(notification_json(id, R"("2024-05-02T00:00:00Z")")));
}

void FakeNotifications::answer_announcement_action(std::string_view id, std::string_view action) {
  service_.rest().answer({"POST", std::string(kAnnouncements) + "/" + std::string(id) + "/" + std::string(action)},
                         FakeAnswer::json(announcement_json(id)));
}

void FakeNotifications::answer_read_all(std::uint64_t updated, std::uint64_t unread) {
  service_.rest().answer({"POST", std::string(kReadAll)},
                         FakeAnswer::json(R"({"updated_count":)" + std::to_string(updated) + R"(,"unread_count":)" +
                                          std::to_string(unread) + "}"));
}

void FakeNotifications::fail_next(std::string_view path, std::uint16_t status) {
  service_.rest().enqueue({"GET", std::string(path)}, FakeAnswer::empty(status));
}

std::vector<FakeRequest> FakeNotifications::requests_to(std::string_view method, std::string_view path) const {
  std::vector<FakeRequest> out;
  for (auto& r : service_.rest().requests()) {
    // Method and path have to match exactly; the order of the log is kept.
    if (r.method == method && r.path == path) out.push_back(std::move(r));
  }
  return out;
}

}  // namespace vuru::test
