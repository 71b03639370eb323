#include "desktop/commands/agent_commands.hpp"

#include "core/error/command_error.hpp"
#include "desktop/app_state/app_state.hpp"
#include "desktop/ipc/parameters.hpp"
#include "desktop/lifecycle/agent_lifecycle.hpp"
#include "desktop/ipc/reply.hpp"

namespace vuru::desktop::commands {

boost::asio::awaitable<void> agent_start(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto state = p.state();
  if (!p.ok()) co_return p.reject(invocation);
  if (!state->is_online_mode()) {
    co_return ipc::reject(invocation,
                          core::CommandError::online_authentication_required(std::string(kAgentNeedsOnlineSession)));
  }
  auto started = co_await lifecycle::start_agent(*state->services()->agent_lifecycle);
  ipc::reply(invocation, started);
}

boost::asio::awaitable<void> agent_stop(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto state = p.state();
  if (!p.ok()) co_return p.reject(invocation);
  const auto stopped = co_await lifecycle::stop_agent(*state->services()->agent_lifecycle);
  ipc::resolve(invocation, stopped);
}

}  // namespace vuru::desktop::commands
