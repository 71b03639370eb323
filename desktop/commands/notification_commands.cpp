/*
 * Serves the notification centre: two reads, and changes that post to the server and then answer
 * with the reloaded centre. The reads hand a lambda to reply_unless_refused, which runs it only
 * when arguments and online guard have passed. The changes share change_then_reload, where the
 * reload starts only after the post has succeeded. The commands for a single item are thin
 * wrappers that give change_one a target family and an action word. REST calls go through the
 * context's auth service, while the state's copy of the centre is touched only through
 * refresh_center.
 */
#include "desktop/commands/notification_commands.hpp"

#include <cstdint>
#include <string>
#include <utility>

#include "core/notifications/notifications.hpp"
#include "desktop/commands/online_access.hpp"
#include "desktop/commands/online_reply.hpp"
#include "desktop/ipc/parameters.hpp"
#include "desktop/ipc/reply.hpp"

namespace vuru::desktop::commands {
namespace {

namespace asio = boost::asio;
namespace notifications = core::notifications;

constexpr std::string_view kNotificationsNeedOnline = "通知与公告需要连接 Server";

// Runs one change through `change` (the POST, its reply decoded and dropped), then reloads the
// centre, which is the reply.
template <class Change>
asio::awaitable<void> change_then_reload(const NotificationContext& context, ipc::Invocation& invocation,
                                         Change change) {
  auto request = change();
  auto changed = co_await std::move(request);
  // A failed post ends the command without a reload, so the front end gets the post's own error.
  if (!changed) co_return ipc::reject(invocation, std::move(changed).error());
  auto reload = context.refresh_center();
  auto center = co_await std::move(reload);
  // When the reload fails after a successful post, the reply is the reload's error although the
  // change has gone through; an error reply therefore does not prove that nothing changed.
  ipc::reply(invocation, center);
}

// The family of the four commands that name one notification or announcement.
enum class Target { notification, announcement };

// `target` selects both the argument name and the post function: announcement with "dismiss" reads
// "announcementId" and calls post_announcement_action with that word. `action` is a view kept
// across suspensions, so it must point to text that outlives the coroutine; the callers pass
// string literals.
asio::awaitable<void> change_one(const NotificationContext& context, ipc::Invocation invocation, Target target,
                                 std::string_view action) {
  const bool is_notification = target == Target::notification;
  ipc::Parameters p{invocation};
  const core::Uuid target_id = p.uuid(is_notification ? "notificationId" : "announcementId", ipc::UuidRule::resource);
  p.refuse(notification_commands::require_online(context));
  if (!p.ok()) co_return p.reject(invocation);
  auto& auth = *context.auth;
  // The two lambdas have different types, so each branch needs its own instance of
  // change_then_reload; one variable could not hold either without type erasure.
  if (is_notification) {
    auto post = [&auth, target_id, action]() { return notifications::post_notification_action(auth, target_id, action); };
    auto run = change_then_reload(context, invocation, std::move(post));
    co_await std::move(run);
  } else {
    auto post = [&auth, target_id, action]() { return notifications::post_announcement_action(auth, target_id, action); };
    auto run = change_then_reload(context, invocation, std::move(post));
    co_await std::move(run);
  }
}

}  // namespace

namespace notification_commands {

std::optional<core::CommandError> require_online(const NotificationContext& context) {
  return require_online_mode(context.is_online(), kNotificationsNeedOnline);
}

}  // namespace notification_commands

asio::awaitable<void> notification_center_get(const NotificationContext& context, ipc::Invocation invocation) {
  // Not called when the guard refuses, so an offline request leaves the state's centre as it is.
  auto refresh = [&] { return context.refresh_center(); };
  co_await reply_unless_refused(invocation, notification_commands::require_online(context), std::move(refresh));
}

asio::awaitable<void> notification_page_get(const NotificationContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const auto before_id = p.optional_uuid("beforeId", ipc::UuidRule::resource);
  const auto limit = p.optional<std::uint32_t>("limit");
  const auto include_archived = p.optional<bool>("includeArchived");
  auto call = [&] {
    // Absent arguments fall back here: the centre's own page size, and archived entries left out.
    // An absent beforeId is passed on as an empty optional.
    return notifications::list_notifications(*context.auth, limit.value_or(notifications::kCenterPageLimit),
                                             include_archived.value_or(false), before_id);
  };
  co_await reply_unless_refused(p, invocation, notification_commands::require_online(context), std::move(call));
}

asio::awaitable<void> notification_mark_read(const NotificationContext& context, ipc::Invocation invocation) {
  // Bound to a local: the argument must not be a temporary of the co_await.
  auto change = change_one(context, std::move(invocation), Target::notification, "read");
  co_await std::move(change);
}

asio::awaitable<void> notification_archive(const NotificationContext& context, ipc::Invocation invocation) {
  // The invocation is moved away, so change_one alone settles it and this frame must not use it
  // again.
  auto change = change_one(context, std::move(invocation), Target::notification, "archive");
  co_await std::move(change);
}

asio::awaitable<void> announcement_mark_read(const NotificationContext& context, ipc::Invocation invocation) {
  auto change = change_one(context, std::move(invocation), Target::announcement, "read");
  co_await std::move(change);
}

asio::awaitable<void> announcement_dismiss(const NotificationContext& context, ipc::Invocation invocation) {
  auto change = change_one(context, std::move(invocation), Target::announcement, "dismiss");
  co_await std::move(change);
}

asio::awaitable<void> notification_mark_all_read(const NotificationContext& context, ipc::Invocation invocation) {
  // There is no argument to read; the object only carries the refusal to the usual check and
  // reject.
  ipc::Parameters p{invocation};
  p.refuse(notification_commands::require_online(context));
  if (!p.ok()) co_return p.reject(invocation);
  auto& auth = *context.auth;
  auto post = [&auth]() { return notifications::mark_all_read(auth); };
  auto run = change_then_reload(context, invocation, std::move(post));
  co_await std::move(run);
}

}  // namespace vuru::desktop::commands
