#pragma once
// The notification centre reads: one page of the user's notifications, the unread count and the
// announcements, each one GET through the session's authorised call (one refresh and one repeat
// after a rejected session), and the fetch of the whole centre from the three at once.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/api/api_client.hpp"
#include "core/auth/auth_manager.hpp"
#include "core/common/uuid.hpp"
#include "core/error/core_error.hpp"
#include "core/notifications/records.hpp"

namespace vuru::core::notifications {

inline constexpr std::string_view kNotificationsPath = "api/v1/notifications";
inline constexpr std::string_view kUnreadCountPath = "api/v1/notifications/unread-count";
inline constexpr std::string_view kAnnouncementsPath = "api/v1/announcements";
// The page the centre holds: the newest 50, archived ones left out.
inline constexpr std::uint32_t kCenterPageLimit = 50;

// ("limit", 1..100), ("include_archived", "true"/"false"), then ("before_id", canonical id) only
// with a cursor.
api::QueryPairs page_query(std::uint32_t limit, bool include_archived, const std::optional<Uuid>& before_id);

boost::asio::awaitable<CoreResult<UserNotificationPageResponse>> list_notifications(auth::AuthManager& auth,
                                                                                    std::uint32_t limit,
                                                                                    bool include_archived,
                                                                                    std::optional<Uuid> before_id);
boost::asio::awaitable<CoreResult<UserNotificationUnreadCountResponse>> unread_count(auth::AuthManager& auth);
boost::asio::awaitable<CoreResult<SystemAnnouncementListResponse>> list_announcements(auth::AuthManager& auth);

// The three reads run together; the first to fail ends the fetch with its error and the others
// are abandoned. `synchronized_at` is the clock when all three had succeeded.
boost::asio::awaitable<CoreResult<NotificationCenterSnapshot>> fetch_notification_center(auth::AuthManager& auth);

// The state changes: POST without query or body, the reply decoded as its record.
std::string notification_action_path(const Uuid& id, std::string_view action);  // ".../{id}/read"
std::string announcement_action_path(const Uuid& id, std::string_view action);  // ".../{id}/dismiss"
boost::asio::awaitable<CoreResult<UserNotificationResponse>> post_notification_action(auth::AuthManager& auth,
                                                                                     Uuid id,
                                                                                     std::string_view action);
boost::asio::awaitable<CoreResult<UserNotificationReadAllResponse>> mark_all_read(auth::AuthManager& auth);
boost::asio::awaitable<CoreResult<SystemAnnouncementResponse>> post_announcement_action(auth::AuthManager& auth,
                                                                                       Uuid id,
                                                                                       std::string_view action);

}  // namespace vuru::core::notifications
