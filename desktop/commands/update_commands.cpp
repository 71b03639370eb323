#include "desktop/commands/update_commands.hpp"

#include "desktop/ipc/parameters.hpp"
#include "desktop/ipc/reply.hpp"
#include "desktop/composition/shell_services.hpp"
#include "desktop/update/update_flow.hpp"

namespace vuru::desktop::commands {
boost::asio::awaitable<void> update_check(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto state = p.state();
  if (!p.ok()) co_return p.reject(invocation);
  const auto services = state->shell_services();
  const auto result = co_await update::check_for_updates(*services->update_state, services->updater);
  ipc::reply(invocation, result);
}

boost::asio::awaitable<void> update_download_and_install(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto state = p.state();
  if (!p.ok()) co_return p.reject(invocation);
  const auto services = state->shell_services();
  const auto result = co_await update::download_and_install(app, *state, *services->update_state, services->updater,
                                                            *services->resource_monitor);
  ipc::reply(invocation, result);
}

}  // namespace vuru::desktop::commands
