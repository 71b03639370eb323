#pragma once
// The webhook inbox commands: list, read, create, change and delete inboxes, rotate their
// ingestion secrets, and list, read and delete stored items. Each runs the same frame: its
// arguments are read, then the online guard, then its identifiers are parsed, then its own
// checks, then one request of core/webhook_inbox; a failure at any step is the reply and nothing
// later is sent. Nothing is cached, logged or published; the service's answer is the reply.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/result.hpp"
#include "core/common/uuid.hpp"
#include "core/error/command_error.hpp"
#include "desktop/commands/command.hpp"
#include "desktop/commands/uuid_argument.hpp"

namespace vuru::desktop {
class AppState;
}

namespace vuru::desktop::commands {

inline constexpr std::string_view kWebhookOfflineMessage = "Webhook Inbox 需要连接 Server";

namespace webhook_commands {

using identifier_args::parse_uuid_arg;
// ONLINE_AUTHENTICATION_REQUIRED (retryable) unless the working mode is online.
std::optional<core::CommandError> require_online(const AppState& state);
// Every text under the name "item_id", in order, repeats kept; the first failure is returned and
// the texts after it are not looked at.
core::Result<std::vector<core::Uuid>, core::CommandError> parse_item_ids(const std::vector<std::string>& texts);

}  // namespace webhook_commands

boost::asio::awaitable<void> webhook_inboxes_list(AppHandle& app, ipc::Invocation invocation);
boost::asio::awaitable<void> webhook_inbox_get(AppHandle& app, ipc::Invocation invocation);
boost::asio::awaitable<void> webhook_inbox_delete(AppHandle& app, ipc::Invocation invocation);
boost::asio::awaitable<void> webhook_inbox_create(AppHandle& app, ipc::Invocation invocation);
boost::asio::awaitable<void> webhook_inbox_update(AppHandle& app, ipc::Invocation invocation);
boost::asio::awaitable<void> webhook_secret_rotate(AppHandle& app, ipc::Invocation invocation);
boost::asio::awaitable<void> webhook_items_list(AppHandle& app, ipc::Invocation invocation);
boost::asio::awaitable<void> webhook_item_get(AppHandle& app, ipc::Invocation invocation);
boost::asio::awaitable<void> webhook_item_delete(AppHandle& app, ipc::Invocation invocation);
boost::asio::awaitable<void> webhook_items_batch_delete(AppHandle& app, ipc::Invocation invocation);

}  // namespace vuru::desktop::commands
