#pragma once
// The realtime event reconciler: one task for the life of the process, the only receiver of the
// realtime manager's channel. States go to the front end as realtime-state; business events and
// reconciliation requests become REST refreshes (AppState::reconcile_realtime_topic) and
// realtime-refresh notices; a rejection becomes a session-invalidated event; a clock running ahead
// becomes a warning notification.

#include <boost/asio/awaitable.hpp>

#include <string_view>

#include "core/realtime/manager.hpp"
#include "desktop/app/app_handle.hpp"

namespace vuru::desktop::realtime {

// The warning the window and the notifications show when the computer's clock runs ahead of the
// service's (the realtime manager's ClockAhead).
inline constexpr std::string_view kClockAheadCode = "REALTIME_CLOCK_AHEAD";
inline constexpr std::string_view kClockAheadMessage =
    "本机时钟与服务端时间不一致（本机时间偏快），实时同步通道暂时无法连接；请校准本机时间（例如开启自动同步时间），客户端会自动重新连接";

// Spawns run_reconciler on the application's runtime and returns at once.
void spawn_reconciler(AppHandle& app, core::realtime::RealtimeEvents::Receiver receiver);
// Handles one value at a time, each to its end; returns when the channel closes.
boost::asio::awaitable<void> run_reconciler(AppHandle& app, core::realtime::RealtimeEvents::Receiver receiver);

}  // namespace vuru::desktop::realtime
