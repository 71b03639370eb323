#pragma once
// The update commands: `update_check` publishes and answers the check's state;
// `update_download_and_install` answers only "up_to_date" (a successful install restarts the
// client). Neither needs a login; failures are the error states' CommandErrors.

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "desktop/commands/command.hpp"

namespace vuru::desktop::commands {

boost::asio::awaitable<void> update_check(AppHandle& app, ipc::Invocation invocation);
boost::asio::awaitable<void> update_download_and_install(AppHandle& app, ipc::Invocation invocation);

// Spawns the silent start-up check of `state` on the application's runtime.
void spawn_silent_update_check(AppHandle& app, const std::shared_ptr<AppState>& state);

}  // namespace vuru::desktop::commands
