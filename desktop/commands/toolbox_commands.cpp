#include "desktop/commands/toolbox_commands.hpp"

#include "core/json/json.hpp"
#include "desktop/app_state/app_state.hpp"
#include "desktop/ipc/parameters.hpp"
#include "desktop/ipc/reply.hpp"

namespace vuru::desktop::commands {

std::shared_ptr<core::toolbox::BlockingPool> toolbox_blocking_pool() {
  // Deliberately leaked: destroying the pool at exit would join threads that may still be working.
  static auto* pool = new std::shared_ptr<core::toolbox::BlockingPool>(
      std::make_shared<core::toolbox::BlockingPool>(core::toolbox::BlockingPool::default_thread_count()));
  return *pool;
}

core::toolbox::ToolboxContext toolbox_context(std::shared_ptr<core::toolbox::ExchangeRateCache> exchange_rates) {
  return core::toolbox::ToolboxContext{std::move(exchange_rates), toolbox_blocking_pool()};
}

boost::asio::awaitable<void> toolbox_execute(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto request = p.required<core::toolbox::ToolboxExecuteRequest>("request");
  // Only the exchange-rate cache of the state is used.
  const auto state = p.state();
  if (!p.ok()) co_return p.reject(invocation);
  const core::toolbox::ToolboxContext context = toolbox_context(state->exchange_rate_cache());
  const auto response = co_await core::toolbox::execute(request, context);
  ipc::reply(invocation, response);
}

}  // namespace vuru::desktop::commands
