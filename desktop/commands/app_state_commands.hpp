#pragma once
// app_get_state: the whole application state as one snapshot (the sign-in and session commands
// reply the same snapshot through ipc::reply).

#include <boost/asio/awaitable.hpp>

#include "desktop/commands/command.hpp"

namespace vuru::desktop::commands {

boost::asio::awaitable<void> app_get_state(AppHandle& app, ipc::Invocation invocation);

}  // namespace vuru::desktop::commands
