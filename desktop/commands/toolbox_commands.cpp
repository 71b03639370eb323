#include "desktop/commands/toolbox_commands.hpp"

#include "core/json/json.hpp"
#include "desktop/app_state/app_state.hpp"
#include "desktop/ipc/parameters.hpp"
#include "desktop/ipc/reply.hpp"

namespace vuru::desktop::commands {

core::toolbox::ToolboxContext toolbox_context(const AppState& state) {
  return core::toolbox::ToolboxContext{state.exchange_rate_cache(), state.toolbox_pool(), state.toolbox_uuid_ids()};
}

boost::asio::awaitable<void> toolbox_execute(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto request = p.required<core::toolbox::ToolboxExecuteRequest>("request");
  // Only the exchange-rate cache of the state is used.
  const auto state = p.state();
  if (!p.ok()) co_return p.reject(invocation);
  const core::toolbox::ToolboxContext context = toolbox_context(*state);
  const auto response = co_await core::toolbox::execute(request, context);
  ipc::reply(invocation, response);
}

}  // namespace vuru::desktop::commands
