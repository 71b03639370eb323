#pragma once
// realtime_get_state, realtime_reconnect, realtime_reconcile: the connection state, a restart of
// the reconnect loop, and the catch-up through the service's event log. The last two need the
// online working mode and refuse with the REALTIME category otherwise. Each works on the
// RealtimeContext alone.

#include <boost/asio/awaitable.hpp>

#include "desktop/commands/realtime_context.hpp"
#include "desktop/ipc/invocation.hpp"

namespace vuru::desktop::commands {

boost::asio::awaitable<void> realtime_get_state(const RealtimeContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> realtime_reconnect(const RealtimeContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> realtime_reconcile(const RealtimeContext& context, ipc::Invocation invocation);

}  // namespace vuru::desktop::commands
