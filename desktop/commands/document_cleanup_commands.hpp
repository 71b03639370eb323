#pragma once
// Removal of this device's local document copies: one project's (document_local_copy_cleanup
// and its preflight) or every project's of the signed-in account (document_local_account_cleanup
// and its preflight). A copy that holds unsynchronised changes or the portal's published version
// is never removed. The clean-ups hold the document gate exclusively with the agent stopped.

#include <boost/asio/awaitable.hpp>

#include "desktop/commands/document_context.hpp"
#include "desktop/ipc/invocation.hpp"

namespace vuru::desktop::commands {

boost::asio::awaitable<void> document_local_copy_cleanup_preflight(const DocumentContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> document_local_copy_cleanup(const DocumentContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> document_local_account_cleanup_preflight(const DocumentContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> document_local_account_cleanup(const DocumentContext& context, ipc::Invocation invocation);

}  // namespace vuru::desktop::commands
