/*
 * Forwards each update command to the matching function of the context, awaits it and replies its
 * Result, state or error alike; the install also passes on the shell handle.
 */
#include "desktop/commands/update_commands.hpp"

#include "desktop/ipc/reply.hpp"

namespace vuru::desktop::commands {

boost::asio::awaitable<void> update_check(const UpdateContext& context, ipc::Invocation invocation) {
  const auto result = co_await context.check_for_updates();
  ipc::reply(invocation, result);
}

boost::asio::awaitable<void> update_download_and_install(const UpdateContext& context, Shell& app,
                                                         ipc::Invocation invocation) {
  const auto result = co_await context.download_and_install(app);
  ipc::reply(invocation, result);
}

}  // namespace vuru::desktop::commands
