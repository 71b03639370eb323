#pragma once
// The webhook commands: list, read, create, change and delete inboxes, rotate their ingestion
// secrets, list, read and delete stored items, manage a project's fallback routes, list an item's
// deliveries and replay an item. Each runs the same frame: its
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
#include "desktop/commands/webhook_context.hpp"
#include "desktop/ipc/invocation.hpp"

namespace vuru::desktop::commands {

inline constexpr std::string_view kWebhookOfflineMessage = "Webhook Inbox 需要连接 Server";

namespace webhook_commands {

// ONLINE_AUTHENTICATION_REQUIRED (retryable) unless the working mode is online.
std::optional<core::CommandError> require_online(const WebhookContext& context);
// Every text under the name "item_id" (UuidRule::resource, like every identifier of these
// commands), in order, repeats kept; the first failure is returned and
// the texts after it are not looked at.
core::Result<std::vector<core::Uuid>, core::CommandError> parse_item_ids(const std::vector<std::string>& texts);

}  // namespace webhook_commands

boost::asio::awaitable<void> webhook_inboxes_list(const WebhookContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> webhook_inbox_get(const WebhookContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> webhook_inbox_delete(const WebhookContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> webhook_inbox_create(const WebhookContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> webhook_inbox_update(const WebhookContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> webhook_secret_rotate(const WebhookContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> webhook_items_list(const WebhookContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> webhook_item_get(const WebhookContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> webhook_item_delete(const WebhookContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> webhook_items_batch_delete(const WebhookContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> webhook_fallback_routes_list(const WebhookContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> webhook_fallback_route_delete(const WebhookContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> webhook_fallback_route_create(const WebhookContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> webhook_fallback_route_set_enabled(const WebhookContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> webhook_fallback_route_update(const WebhookContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> webhook_deliveries_list(const WebhookContext& context, ipc::Invocation invocation);
// Replays a stored item to the domain's local target or through its public address, recorded as
// a delivery: fetch, path check, delivery creation, execution (60 s, no redirects, origin
// WEBHOOK_REPLAY), then the outcome reported. The reply is {"delivery":...,"execution":...}.
boost::asio::awaitable<void> webhook_replay(const WebhookContext& context, ipc::Invocation invocation);

}  // namespace vuru::desktop::commands
