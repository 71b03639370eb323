#pragma once
// The event coordinator: a task for the whole life of the process that reads every AppEvent the
// application publishes and acts on the internal ones. On session-invalidated it signs the client
// out locally (AppState::handle_session_invalidated) with the event's text; on every project-tree
// event it brings local routing in line with the event's tree. Events are handled one after
// another. When its receiver fell behind and events were lost, a session-invalidated event may
// have been among them, so it has the session verified with the service, which signs out locally
// when the service no longer knows the session.

#include <boost/asio/awaitable.hpp>

#include "desktop/app/app_handle.hpp"
#include "desktop/events/app_event.hpp"

namespace vuru::desktop::composition {

// Runs until the channel closes. `events` must have subscribed before the events it is to see
// were published.
boost::asio::awaitable<void> run_event_coordinator(AppHandle& app, events::EventReceiver events);

// Subscribes now and spawns the coordinator on the app's worker runtime; does nothing while no
// AppState is managed.
void spawn_event_coordinator(AppHandle& app);

}  // namespace vuru::desktop::composition
