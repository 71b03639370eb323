#pragma once
// The document commands that ask the service about sync between devices and activation:
// document_sync_request_get, document_sync_request_create, document_sync_settings_update and
// document_activation_preflight. Each needs the online working mode.

#include <boost/asio/awaitable.hpp>

#include "desktop/commands/document_context.hpp"
#include "desktop/ipc/invocation.hpp"

namespace vuru::desktop::commands {

boost::asio::awaitable<void> document_sync_request_get(const DocumentContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> document_sync_request_create(const DocumentContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> document_sync_settings_update(const DocumentContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> document_activation_preflight(const DocumentContext& context, ipc::Invocation invocation);

}  // namespace vuru::desktop::commands
