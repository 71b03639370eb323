/*
 * Starts and stops the agent through the lifecycle host, turning a start away before the host is
 * touched when the session is not online.
 */
#include "desktop/commands/agent_commands.hpp"

#include "core/error/command_error.hpp"
#include "desktop/ipc/reply.hpp"

namespace vuru::desktop::commands {

boost::asio::awaitable<void> agent_start(const AgentContext& context, ipc::Invocation invocation) {
  if (!context.is_online()) {
    co_return ipc::reject(invocation,
                          core::CommandError::online_authentication_required(std::string(kAgentNeedsOnlineSession)));
  }
  auto started = co_await lifecycle::start_agent(*context.lifecycle);
  ipc::reply(invocation, started);
}

boost::asio::awaitable<void> agent_stop(const AgentContext& context, ipc::Invocation invocation) {
  const auto stopped = co_await lifecycle::stop_agent(*context.lifecycle);
  // Stopping has no error branch: the status is resolved directly, while a start's outcome goes
  // through reply.
  ipc::resolve(invocation, stopped);
}

}  // namespace vuru::desktop::commands
