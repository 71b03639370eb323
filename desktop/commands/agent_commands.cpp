#include "desktop/commands/agent_commands.hpp"

#include "core/error/command_error.hpp"
#include "desktop/app_state/app_state.hpp"
#include "desktop/ipc/parameters.hpp"
#include "desktop/lifecycle/agent_lifecycle.hpp"

namespace vuru::desktop::commands {

boost::asio::awaitable<void> agent_start(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto state = p.state();
  if (!p.ok()) co_return p.reject(invocation);
  if (!state->is_online_mode()) {
    co_return invocation.reply.reject(
        core::CommandError::online_authentication_required(std::string(kAgentNeedsOnlineSession)).to_json());
  }
  auto started = co_await lifecycle::start_agent(state->agent_lifecycle());
  if (!started) co_return invocation.reply.reject(core::CommandError::from_core(std::move(started).error()).to_json());
  invocation.reply.resolve(started->to_json());
}

boost::asio::awaitable<void> agent_stop(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto state = p.state();
  if (!p.ok()) co_return p.reject(invocation);
  const auto stopped = co_await lifecycle::stop_agent(state->agent_lifecycle());
  invocation.reply.resolve(stopped.to_json());
}

}  // namespace vuru::desktop::commands
