#pragma once
// The application's stop sequence, in one place. app_quit, the tray's Quit, a close request that
// quits and the stop signals (SIGTERM, SIGINT) all end the program through it.

#include <boost/asio/awaitable.hpp>

#include <string_view>

#include "desktop/app/app_handle.hpp"

namespace vuru::desktop {
class AppState;
}

namespace vuru::desktop::composition {

// The state's exit preparation: sets `exiting` and stops the services that are running, the
// shell's resource sampling included (none of their failures stops the sequence).
boost::asio::awaitable<void> prepare_exit(AppState& state);

// The stop sequence itself: prepare_exit of the managed state (when there is one), then exit
// code 0. Logs "退出流程已完成" before the exit.
boost::asio::awaitable<void> quit_application(AppHandle& app);

// Starts quit_application on the app's worker runtime unless a quit has begun already (the state's
// `exiting` flag, set here before the task is spawned). `reason` names the request in the log.
// Returns whether this request started the sequence; any thread may call it.
bool request_quit(AppHandle& app, std::string_view reason);

}  // namespace vuru::desktop::composition
