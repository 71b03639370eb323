#pragma once
// The realtime event reconciler: one task for the life of the process, the only receiver of the
// realtime manager's channel. States go to the front end as realtime-state; business events and
// reconciliation requests become REST refreshes (AppState::reconcile_realtime_topic) and
// realtime-refresh notices; a rejection becomes a session-invalidated event.

#include <boost/asio/awaitable.hpp>

#include "core/realtime/manager.hpp"
#include "desktop/app/app_handle.hpp"

namespace vuru::desktop::realtime {

// Spawns run_reconciler on the application's runtime and returns at once.
void spawn_reconciler(AppHandle& app, core::realtime::RealtimeEvents::Receiver receiver);
// Handles one value at a time, each to its end; returns when the channel closes.
boost::asio::awaitable<void> run_reconciler(AppHandle& app, core::realtime::RealtimeEvents::Receiver receiver);

}  // namespace vuru::desktop::realtime
