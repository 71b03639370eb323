/*
 * Answers the front end with a snapshot of the application state, awaited from the state object
 * only after the parameter check has shown that it was obtained.
 */
#include "desktop/commands/app_state_commands.hpp"

#include "desktop/app_state/app_state.hpp"
#include "desktop/ipc/parameters.hpp"
#include "desktop/ipc/reply.hpp"

namespace vuru::desktop::commands {

boost::asio::awaitable<void> app_get_state(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto state = p.state();
  if (!p.ok()) co_return p.reject(invocation);
  const AppSnapshot snapshot = co_await state->snapshot();
  ipc::resolve(invocation, snapshot);
}

}  // namespace vuru::desktop::commands
