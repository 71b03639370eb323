#include "desktop/commands/realtime_commands.hpp"

#include "core/realtime/manager.hpp"
#include "desktop/app_state/app_state.hpp"
#include "desktop/app_state/manager_controls.hpp"
#include "desktop/commands/online_guard.hpp"
#include "desktop/ipc/parameters.hpp"
#include "desktop/ipc/reply.hpp"

namespace vuru::desktop::commands {
namespace {

namespace asio = boost::asio;

std::optional<core::CommandError> realtime_online_guard(const AppState& state, std::string_view message) {
  auto failure = require_online_access(state, message);
  if (failure) failure->category = core::command_category::kRealtime;
  return failure;
}

}  // namespace

asio::awaitable<void> realtime_get_state(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto state = p.state();
  if (!p.ok()) co_return p.reject(invocation);
  auto snapshot = co_await state->realtime().snapshot();
  ipc::resolve(invocation, snapshot);
}

asio::awaitable<void> realtime_reconnect(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto state = p.state();
  if (!p.ok()) co_return p.reject(invocation);
  if (auto offline = realtime_online_guard(*state, "重新连接实时同步需要在线认证")) co_return ipc::reject(invocation, *offline);
  co_await state->realtime().stop();
  auto started = co_await state->realtime().start();
  if (!started) co_return ipc::reject(invocation, std::move(started).error());
  auto snapshot = co_await state->realtime().snapshot();
  ipc::resolve(invocation, snapshot);
}

asio::awaitable<void> realtime_reconcile(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto state = p.state();
  if (!p.ok()) co_return p.reject(invocation);
  if (auto offline = realtime_online_guard(*state, "实时同步恢复需要在线认证")) co_return ipc::reject(invocation, *offline);
  if (auto manager = state->realtime().manager()) {
    auto caught_up = co_await manager->reconcile_missed_events();
    if (!caught_up) co_return ipc::reject(invocation, std::move(caught_up).error());
    auto requested = co_await manager->request_pending_reconciliation();
    if (!requested) co_return ipc::reject(invocation, std::move(requested).error());
  }
  auto snapshot = co_await state->realtime().snapshot();
  ipc::resolve(invocation, snapshot);
}

}  // namespace vuru::desktop::commands
