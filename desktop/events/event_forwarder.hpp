#pragma once
// The event forwarder: one task that emits every AppEvent of its receiver to the pages, in the
// order published, until the channel closes. A lag report becomes an "EVENT_STREAM_LAGGED"
// notification; the internal session-invalidated kind is dropped; failed emissions are ignored.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>

#include "desktop/app/app_handle.hpp"
#include "desktop/events/app_event.hpp"

namespace vuru::desktop::events {

// "客户端状态事件处理滞后，已跳过 <n> 条事件，请刷新当前页面"
std::string lag_message(std::uint64_t lost);

// The forwarding loop; ends quietly when the channel closes.
boost::asio::awaitable<void> forward_events(AppHandle& app, EventReceiver receiver);

// Starts forward_events detached on the worker runtime's event strand and returns at once; the
// events no page listens to (AppHandle::is_listened) are passed over before they reach it.
void spawn_event_forwarder(AppHandle& app, EventReceiver receiver);

}  // namespace vuru::desktop::events
