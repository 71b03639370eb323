#pragma once
// The two shapes of a command body in the dispatcher's table. A body extracts its parameters,
// does its work and settles the invocation's reply exactly once.

#include <boost/asio/awaitable.hpp>

#include "desktop/app/app_handle.hpp"
#include "desktop/ipc/invocation.hpp"

namespace vuru::desktop::commands {

// Runs inline on the GTK thread, inside the dispatch.
using SyncCommand = void (*)(AppHandle& app, ipc::Invocation& invocation);
// Runs as its own task on the worker runtime; owns the invocation.
using AsyncCommand = boost::asio::awaitable<void> (*)(AppHandle& app, ipc::Invocation invocation);

}  // namespace vuru::desktop::commands
