/*
 * Reads and changes a user's notifications and announcements through the session, and gathers the
 * whole centre in one fetch. The single calls each build a request and hand it to the authorised
 * call, which decodes the reply. The combined fetch wraps three of those reads so they can run as
 * one parallel group, lets the first failure cancel the rest, then walks the results in completion
 * order. A snapshot is built only when all three have succeeded, so it is never partly filled.
 */
#include "core/notifications/notifications.hpp"

#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

namespace vuru::core::notifications {
namespace {

namespace asio = boost::asio;

// co_spawn needs a result it can default-construct for a task that threw or was cancelled.
template <class T>
asio::awaitable<std::optional<CoreResult<T>>> optional_read(asio::awaitable<CoreResult<T>> read) {
  // The wrapper changes only the type: a failed read still arrives as a filled optional that holds
  // an error.
  auto outcome = co_await std::move(read);
  co_return std::optional<CoreResult<T>>(std::move(outcome));
}

// The group's stop rule: the first read that fails (or throws) cancels the others.
struct StopAtFirstFailure {
  template <class T>
  asio::cancellation_type_t operator()(const std::exception_ptr& thrown,
                                      const std::optional<CoreResult<T>>& outcome) const {
    // Called as each read completes. A result that holds an error counts as a failure just like an
    // exception, although the coroutine itself ended normally; without that test the other reads
    // would run on to their end.
    return thrown || !outcome || !*outcome ? asio::cancellation_type::terminal : asio::cancellation_type::none;
  }
};

// True when the read failed; an exception of its own is passed on.
template <class T>
bool read_failed(const std::exception_ptr& thrown, const std::optional<CoreResult<T>>& outcome) {
  // An exception is not turned into an error value: it leaves the fetch as an exception.
  if (thrown) std::rethrow_exception(thrown);
  return !outcome || !*outcome;
}

}  // namespace

api::QueryPairs page_query(std::uint32_t limit, bool include_archived, const std::optional<Uuid>& before_id) {
  api::QueryPairs pairs;
  // Out-of-range limits are adjusted, not refused: 0 is sent as 1 and 500 as 100.
  pairs.emplace_back("limit", std::to_string(std::clamp<std::uint32_t>(limit, 1, 100)));
  pairs.emplace_back("include_archived", include_archived ? "true" : "false");
  if (before_id) pairs.emplace_back("before_id", before_id->to_string());
  return pairs;
}

asio::awaitable<CoreResult<UserNotificationPageResponse>> list_notifications(auth::AuthManager& auth,
                                                                            std::uint32_t limit,
                                                                            bool include_archived,
                                                                            std::optional<Uuid> before_id) {
  // The request owns its path and query before the call is awaited.
  auto request = api::ApiRequest::of("GET", std::string(kNotificationsPath),
                                      page_query(limit, include_archived, before_id));
  co_return co_await auth.authorized_json<UserNotificationPageResponse>(std::move(request));
}

asio::awaitable<CoreResult<UserNotificationUnreadCountResponse>> unread_count(auth::AuthManager& auth) {
  auto request = api::ApiRequest::of("GET", std::string(kUnreadCountPath));
  co_return co_await auth.authorized_json<UserNotificationUnreadCountResponse>(std::move(request));
}

asio::awaitable<CoreResult<SystemAnnouncementListResponse>> list_announcements(auth::AuthManager& auth) {
  auto request = api::ApiRequest::of("GET", std::string(kAnnouncementsPath));
  co_return co_await auth.authorized_json<SystemAnnouncementListResponse>(std::move(request));
}

asio::awaitable<CoreResult<NotificationCenterSnapshot>> fetch_notification_center(auth::AuthManager& auth) {
  // The three reads are spawned on the caller's own executor and share the one auth object, which
  // must outlive the fetch.
  const auto executor = co_await asio::this_coro::executor;
  // Each awaitable is a named local: no temporary lives inside the co_await below.
  auto page_read = list_notifications(auth, kCenterPageLimit, false, std::nullopt);
  // Calling a read only creates its coroutine; no request goes out until the group is started.
  auto count_read = unread_count(auth);
  auto announcement_read = list_announcements(auth);
  auto page_task = optional_read(std::move(page_read));
  auto count_task = optional_read(std::move(count_read));
  auto announcement_task = optional_read(std::move(announcement_read));
  // With the deferred token this yields an operation that the group starts later, so all three
  // begin together and each can be cancelled through the group.
  auto page_op = asio::co_spawn(executor, std::move(page_task), asio::deferred);
  auto count_op = asio::co_spawn(executor, std::move(count_task), asio::deferred);
  auto announcement_op = asio::co_spawn(executor, std::move(announcement_task), asio::deferred);
  // The position here fixes the numbers used in the loop below: 0 page, 1 count, 2 announcements.
  // Reordering the operations means reordering the bindings and the index tests too.
  auto group = asio::experimental::make_parallel_group(std::move(page_op), std::move(count_op),
                                                      std::move(announcement_op));
  const StopAtFirstFailure stop_rule;
  // The wait ends only when all three operations have completed, cancelled ones included, so none
  // still runs when the fetch returns. It gives the completion order first, then an exception and
  // a value for each operation.
  auto [order, page_thrown, page, count_thrown, count, announcements_thrown, announcements] =
      co_await std::move(group).async_wait(stop_rule, asio::use_awaitable);
  // In completion order: the first read that failed is the fetch's error. Reads cancelled
  // because of it only ever come after it.
  for (const std::size_t index : order) {
    // With the order 1, 0, 2 and a failed page read, the count passes, the page's error is
    // returned, and the cancelled announcement read at 2 is never looked at. Testing in fixed
    // order could report a cancellation instead of its cause.
    if (index == 0 && read_failed(page_thrown, page)) co_return std::move(*page).error();
    if (index == 1 && read_failed(count_thrown, count)) co_return std::move(*count).error();
    if (index == 2 && read_failed(announcements_thrown, announcements)) co_return std::move(*announcements).error();
  }
  // Past the loop each optional is filled and each result holds a value, so the accesses below
  // need no further tests.
  auto& page_outcome = *page;
  auto& count_outcome = *count;
  auto& announcement_outcome = *announcements;
  NotificationCenterSnapshot snapshot;
  snapshot.unread_count = count_outcome->unread_count;
  snapshot.notifications = std::move(page_outcome->notifications);
  snapshot.next_before_id = page_outcome->next_before_id;
  snapshot.has_more = page_outcome->has_more;
  snapshot.announcements = std::move(announcement_outcome->announcements);
  auto now = Timestamp::now_utc().format_rfc3339();
  // A time that can't be formatted leaves the field empty and doesn't fail a fetch whose reads all
  // succeeded.
  snapshot.synchronized_at = now ? std::move(now).value() : std::string();
  co_return snapshot;
}

std::string notification_action_path(const Uuid& id, std::string_view action) {
  // The action is appended as given, so the caller must pass a valid path segment such as "read".
  return std::string(kNotificationsPath) + "/" + id.to_string() + "/" + std::string(action);
}

std::string announcement_action_path(const Uuid& id, std::string_view action) {
  return std::string(kAnnouncementsPath) + "/" + id.to_string() + "/" + std::string(action);
}

asio::awaitable<CoreResult<UserNotificationResponse>> post_notification_action(auth::AuthManager& auth, Uuid id,
                                                                             std::string_view action) {
  // The view is copied into the path before the request is awaited, so its text need only last
  // until then.
  auto request = api::ApiRequest::of("POST", notification_action_path(id, action));
  co_return co_await auth.authorized_json<UserNotificationResponse>(std::move(request));
}

asio::awaitable<CoreResult<UserNotificationReadAllResponse>> mark_all_read(auth::AuthManager& auth) {
  // This path carries no id, as the change covers all notifications, and the reply has a record
  // type of its own.
  auto request = api::ApiRequest::of("POST", std::string(kNotificationsPath) + "/read-all");
  co_return co_await auth.authorized_json<UserNotificationReadAllResponse>(std::move(request));
}

asio::awaitable<CoreResult<SystemAnnouncementResponse>> post_announcement_action(auth::AuthManager& auth, Uuid id,
                                                                               std::string_view action) {
  auto request = api::ApiRequest::of("POST", announcement_action_path(id, action));
  co_return co_await auth.authorized_json<SystemAnnouncementResponse>(std::move(request));
}

}  // namespace vuru::core::notifications
