#include "desktop/commands/app_state_commands.hpp"

#include "core/error/command_error.hpp"
#include "desktop/app_state/app_state.hpp"
#include "desktop/ipc/parameters.hpp"

namespace vuru::desktop::commands {

void reply_snapshot(ipc::Invocation& invocation, const AppSnapshot& snapshot) {
  auto json = snapshot.to_json();
  if (!json) return invocation.reply.reject_text(json.error().text());
  invocation.reply.resolve(*json);
}

void reply_snapshot_result(ipc::Invocation& invocation, const core::CoreResult<AppSnapshot>& result) {
  if (!result) return invocation.reply.reject(core::CommandError::from_core(result.error()).to_json());
  reply_snapshot(invocation, *result);
}

boost::asio::awaitable<void> app_get_state(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto state = p.state();
  if (!p.ok()) co_return p.reject(invocation);
  const AppSnapshot snapshot = co_await state->snapshot();
  reply_snapshot(invocation, snapshot);
}

}  // namespace vuru::desktop::commands
