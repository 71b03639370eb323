#pragma once
// The notification centre commands: notification_center_get (a reload of the whole centre),
// notification_page_get (one page, nothing kept), and the five state changes, each one POST and
// then a reload whose centre is the reply.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string_view>

#include "core/common/result.hpp"
#include "core/common/uuid.hpp"
#include "core/error/command_error.hpp"
#include "desktop/commands/notification_context.hpp"
#include "desktop/ipc/invocation.hpp"

namespace vuru::desktop::commands {

namespace notification_commands {
// OFFLINE_ACCESS / ONLINE_AUTHENTICATION_REQUIRED "通知与公告需要连接 Server", retryable, unless
// the working mode is online. Tokens are not looked at.
std::optional<core::CommandError> require_online(const NotificationContext& context);
}  // namespace notification_commands

boost::asio::awaitable<void> notification_center_get(const NotificationContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> notification_page_get(const NotificationContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> notification_mark_read(const NotificationContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> notification_mark_all_read(const NotificationContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> notification_archive(const NotificationContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> announcement_mark_read(const NotificationContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> announcement_dismiss(const NotificationContext& context, ipc::Invocation invocation);

}  // namespace vuru::desktop::commands
