#include "desktop/commands/notification_commands.hpp"

#include <cstdint>
#include <string>
#include <utility>

#include "core/notifications/notifications.hpp"
#include "desktop/app_state/app_state.hpp"
#include "desktop/commands/online_guard.hpp"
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
asio::awaitable<void> change_then_reload(AppState& state, ipc::Invocation& invocation, Change change) {
  auto request = change();
  auto changed = co_await std::move(request);
  if (!changed) co_return ipc::reject(invocation, std::move(changed).error());
  auto center = co_await state.refresh_notification_center();
  ipc::reply(invocation, center);
}

// The family of the four commands that name one notification or announcement.
enum class Target { notification, announcement };

asio::awaitable<void> change_one(AppHandle& app, ipc::Invocation invocation, Target target,
                                 std::string_view action) {
  const bool is_notification = target == Target::notification;
  ipc::Parameters p{app, invocation};
  const core::Uuid target_id = p.uuid(is_notification ? "notificationId" : "announcementId", ipc::UuidRule::resource);
  const auto state = p.guarded_state(notification_commands::require_online);
  if (!p.ok()) co_return p.reject(invocation);
  auto& auth = *state->auth_manager();
  if (is_notification) {
    auto post = [&auth, target_id, action]() { return notifications::post_notification_action(auth, target_id, action); };
    auto run = change_then_reload(*state, invocation, std::move(post));
    co_await std::move(run);
  } else {
    auto post = [&auth, target_id, action]() { return notifications::post_announcement_action(auth, target_id, action); };
    auto run = change_then_reload(*state, invocation, std::move(post));
    co_await std::move(run);
  }
}

}  // namespace

namespace notification_commands {

std::optional<core::CommandError> require_online(const AppState& state) {
  return require_online_access(state, kNotificationsNeedOnline);
}

}  // namespace notification_commands

asio::awaitable<void> notification_center_get(AppHandle& app, ipc::Invocation invocation) {
  auto refresh = [](AppState& state) { return state.refresh_notification_center(); };
  co_await reply_guarded(app, invocation, notification_commands::require_online, std::move(refresh));
}

asio::awaitable<void> notification_page_get(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto before_id = p.optional_uuid("beforeId", ipc::UuidRule::resource);
  const auto limit = p.optional<std::uint32_t>("limit");
  const auto include_archived = p.optional<bool>("includeArchived");
  auto call = [&](AppState& state) {
    return notifications::list_notifications(*state.auth_manager(), limit.value_or(notifications::kCenterPageLimit),
                                             include_archived.value_or(false), before_id);
  };
  co_await reply_guarded(p, invocation, notification_commands::require_online, std::move(call));
}

asio::awaitable<void> notification_mark_read(AppHandle& app, ipc::Invocation invocation) {
  // Bound to a local: the argument must not be a temporary of the co_await.
  auto change = change_one(app, std::move(invocation), Target::notification, "read");
  co_await std::move(change);
}

asio::awaitable<void> notification_archive(AppHandle& app, ipc::Invocation invocation) {
  auto change = change_one(app, std::move(invocation), Target::notification, "archive");
  co_await std::move(change);
}

asio::awaitable<void> announcement_mark_read(AppHandle& app, ipc::Invocation invocation) {
  auto change = change_one(app, std::move(invocation), Target::announcement, "read");
  co_await std::move(change);
}

asio::awaitable<void> announcement_dismiss(AppHandle& app, ipc::Invocation invocation) {
  auto change = change_one(app, std::move(invocation), Target::announcement, "dismiss");
  co_await std::move(change);
}

asio::awaitable<void> notification_mark_all_read(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto state = p.guarded_state(notification_commands::require_online);
  if (!p.ok()) co_return p.reject(invocation);
  auto& auth = *state->auth_manager();
  auto post = [&auth]() { return notifications::mark_all_read(auth); };
  auto run = change_then_reload(*state, invocation, std::move(post));
  co_await std::move(run);
}

}  // namespace vuru::desktop::commands
