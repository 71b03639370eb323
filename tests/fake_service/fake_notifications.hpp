#pragma once
// FakeNotifications: the notification centre endpoints of the fake service (the newest page of
// notifications, the unread count, the announcements, and the POSTs that change a notification or
// an announcement), answered from bodies the test scripts; and the device stability report the
// account context sends with them. Requests stay in the service's request log.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fake_service/fake_service.hpp"

namespace vuru::test {

class FakeNotifications {
 public:
  static constexpr std::string_view kNotifications = "/api/v1/notifications";
  static constexpr std::string_view kUnreadCount = "/api/v1/notifications/unread-count";
  static constexpr std::string_view kReadAll = "/api/v1/notifications/read-all";
  static constexpr std::string_view kAnnouncements = "/api/v1/announcements";
  static constexpr std::string_view kStabilitySignal = "/api/v1/devices/current/stability-signal";

  explicit FakeNotifications(FakeService& service) : service_(service) {}

  // --- Bodies ---
  static std::string notification_json(std::string_view id, std::string_view read_at = "null");
  static std::string announcement_json(std::string_view id, std::string_view dismissed_at = "null");
  static std::string page_json(const std::vector<std::string>& notifications, std::string_view next_before_id = "null",
                               bool has_more = false);
  static std::string announcements_json(const std::vector<std::string>& announcements);
  static std::string unread_count_json(std::uint64_t count) {
    return R"({"unread_count":)" + std::to_string(count) + "}";
  }

  // Sticky answers for the three reads and the stability report (signal version 1).
  void answer_center(std::string page, std::uint64_t unread, std::string announcements);
  void answer_stability(std::uint64_t associated_devices = 1);
  // Sticky answers to the state changes of one id ("read", "archive", "dismiss").
  void answer_notification_action(std::string_view id, std::string_view action);
  void answer_announcement_action(std::string_view id, std::string_view action);
  void answer_read_all(std::uint64_t updated, std::uint64_t unread);
  // A bare status for the next GET of `path`.
  void fail_next(std::string_view path, std::uint16_t status);

  std::vector<FakeRequest> requests_to(std::string_view method, std::string_view path) const;

 private:
  FakeService& service_;
};

}  // namespace vuru::test
