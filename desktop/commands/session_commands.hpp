#pragma once
// The session commands: auth_restore runs the start-up restore again, auth_session confirms the
// current session with the service, auth_logout signs out. Each replies the fresh snapshot, or the
// CommandError of its failure; none reads an argument.

#include <boost/asio/awaitable.hpp>

#include "desktop/commands/command.hpp"

namespace vuru::desktop::commands {

boost::asio::awaitable<void> auth_restore(AppHandle& app, ipc::Invocation invocation);
boost::asio::awaitable<void> auth_session(AppHandle& app, ipc::Invocation invocation);
boost::asio::awaitable<void> auth_logout(AppHandle& app, ipc::Invocation invocation);

}  // namespace vuru::desktop::commands
