#pragma once
// The notification centre's records: one notification of the signed-in user, one system
// announcement, a page of notifications, the announcement list, the unread count and the answer
// to marking everything read.
//
// Read strictly (unknown keys skipped, a repeated or missing required key refused, also the array
// form of all members in declaration order); written compact in member order, an absent value as
// null. Nothing is checked beyond the form: texts are no enumerations, numbers are carried as
// they came, and times keep the offset they were read with. `action_target` is any JSON value,
// its objects written with their members sorted by name.

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/common/timestamp.hpp"
#include "core/common/uuid.hpp"
#include "core/json/json.hpp"

namespace vuru::core::notifications {

struct UserNotificationResponse {
  Uuid id;
  std::string notification_type;
  std::uint32_t level = 0;
  std::string title;
  std::string summary;
  std::optional<std::string> action_kind;
  std::optional<boost::json::value> action_target;
  std::uint32_t status = 0;
  Timestamp occurred_at;
  std::optional<Timestamp> read_at;      // present, may be null
  std::optional<Timestamp> archived_at;  // present, may be null
  Timestamp created_at;
  Timestamp updated_at;

  static constexpr std::string_view json_name = "UserNotificationResponse";
  static constexpr auto json_fields = json::fields(
      json::field("id", &UserNotificationResponse::id),
      json::field("notification_type", &UserNotificationResponse::notification_type),
      json::field("level", &UserNotificationResponse::level), json::field("title", &UserNotificationResponse::title),
      json::field("summary", &UserNotificationResponse::summary),
      json::field("action_kind", &UserNotificationResponse::action_kind),
      json::field("action_target", &UserNotificationResponse::action_target),
      json::field("status", &UserNotificationResponse::status),
      json::field("occurred_at", &UserNotificationResponse::occurred_at),
      json::field("read_at", &UserNotificationResponse::read_at, json::nullable_required),
      json::field("archived_at", &UserNotificationResponse::archived_at, json::nullable_required),
      json::field("created_at", &UserNotificationResponse::created_at),
      json::field("updated_at", &UserNotificationResponse::updated_at));
};

struct SystemAnnouncementResponse {
  Uuid id;
  std::string announcement_code;
  std::string title;
  std::string summary;
  std::string body_markdown;
  std::uint32_t severity = 0;
  std::optional<std::string> action_kind;
  std::optional<boost::json::value> action_target;
  std::uint64_t revision = 0;
  Timestamp published_at;
  std::optional<Timestamp> expires_at;    // present, may be null
  std::optional<Timestamp> read_at;       // present, may be null
  std::optional<Timestamp> dismissed_at;  // present, may be null

  static constexpr std::string_view json_name = "SystemAnnouncementResponse";
  static constexpr auto json_fields = json::fields(
      json::field("id", &SystemAnnouncementResponse::id),
      json::field("announcement_code", &SystemAnnouncementResponse::announcement_code),
      json::field("title", &SystemAnnouncementResponse::title),
      json::field("summary", &SystemAnnouncementResponse::summary),
      json::field("body_markdown", &SystemAnnouncementResponse::body_markdown),
      json::field("severity", &SystemAnnouncementResponse::severity),
      json::field("action_kind", &SystemAnnouncementResponse::action_kind),
      json::field("action_target", &SystemAnnouncementResponse::action_target),
      json::field("revision", &SystemAnnouncementResponse::revision),
      json::field("published_at", &SystemAnnouncementResponse::published_at),
      json::field("expires_at", &SystemAnnouncementResponse::expires_at, json::nullable_required),
      json::field("read_at", &SystemAnnouncementResponse::read_at, json::nullable_required),
      json::field("dismissed_at", &SystemAnnouncementResponse::dismissed_at, json::nullable_required));
};

struct UserNotificationPageResponse {
  std::vector<UserNotificationResponse> notifications;  // the service's order
  std::optional<Uuid> next_before_id;
  bool has_more = false;

  static constexpr std::string_view json_name = "UserNotificationPageResponse";
  static constexpr auto json_fields =
      json::fields(json::field("notifications", &UserNotificationPageResponse::notifications),
                   json::field("next_before_id", &UserNotificationPageResponse::next_before_id),
                   json::field("has_more", &UserNotificationPageResponse::has_more));
};

struct SystemAnnouncementListResponse {
  std::vector<SystemAnnouncementResponse> announcements;  // the service's order

  static constexpr std::string_view json_name = "SystemAnnouncementListResponse";
  static constexpr auto json_fields =
      json::fields(json::field("announcements", &SystemAnnouncementListResponse::announcements));
};

struct UserNotificationUnreadCountResponse {
  std::uint64_t unread_count = 0;

  static constexpr std::string_view json_name = "UserNotificationUnreadCountResponse";
  static constexpr auto json_fields =
      json::fields(json::field("unread_count", &UserNotificationUnreadCountResponse::unread_count));
};

struct UserNotificationReadAllResponse {
  std::uint64_t updated_count = 0;
  std::uint64_t unread_count = 0;

  static constexpr std::string_view json_name = "UserNotificationReadAllResponse";
  static constexpr auto json_fields =
      json::fields(json::field("updated_count", &UserNotificationReadAllResponse::updated_count),
                   json::field("unread_count", &UserNotificationReadAllResponse::unread_count));
};

// The notification centre handed to the front end: the unread count, the newest page (limit 50,
// no archived ones) and the announcements, as read together at `synchronized_at`.
struct NotificationCenterSnapshot {
  std::uint64_t unread_count = 0;
  std::vector<UserNotificationResponse> notifications;
  std::optional<Uuid> next_before_id;
  bool has_more = false;
  std::vector<SystemAnnouncementResponse> announcements;
  // RFC 3339 in UTC ("Z", a fraction only when not zero); null only in the empty snapshot.
  std::optional<std::string> synchronized_at;

  static constexpr std::string_view json_name = "NotificationCenterSnapshot";
  static constexpr auto json_fields =
      json::fields(json::field("unread_count", &NotificationCenterSnapshot::unread_count),
                   json::field("notifications", &NotificationCenterSnapshot::notifications),
                   json::field("next_before_id", &NotificationCenterSnapshot::next_before_id),
                   json::field("has_more", &NotificationCenterSnapshot::has_more),
                   json::field("announcements", &NotificationCenterSnapshot::announcements),
                   json::field("synchronized_at", &NotificationCenterSnapshot::synchronized_at));
};

}  // namespace vuru::core::notifications
