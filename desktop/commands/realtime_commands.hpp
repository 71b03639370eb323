#pragma once
// realtime_get_state, realtime_reconnect, realtime_reconcile: the connection state, a restart of
// the reconnect loop, and the catch-up through the service's event log.

#include <boost/asio/awaitable.hpp>

#include "desktop/app/app_handle.hpp"
#include "desktop/ipc/invocation.hpp"

namespace vuru::desktop::commands {

boost::asio::awaitable<void> realtime_get_state(AppHandle& app, ipc::Invocation invocation);
boost::asio::awaitable<void> realtime_reconnect(AppHandle& app, ipc::Invocation invocation);
boost::asio::awaitable<void> realtime_reconcile(AppHandle& app, ipc::Invocation invocation);

}  // namespace vuru::desktop::commands
