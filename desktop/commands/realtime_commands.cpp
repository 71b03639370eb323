/*
 * Answers three realtime commands through the control in the context; on success each ends with a
 * snapshot taken after its work, so the reply shows the resulting state. The two that act on the
 * connection first pass a shared online guard, and a failed step rejects the invocation and skips
 * the steps after it.
 */
#include "desktop/commands/realtime_commands.hpp"

#include "core/realtime/manager.hpp"
#include "desktop/commands/online_access.hpp"
#include "desktop/ipc/reply.hpp"

namespace vuru::desktop::commands {
namespace {

namespace asio = boost::asio;

std::optional<core::CommandError> realtime_online_guard(const RealtimeContext& context, std::string_view message) {
  auto failure = require_online_mode(context.is_online(), message);
  // Only the category is replaced; the rest of the error stays as the shared online check built
  // it.
  if (failure) failure->category = core::command_category::kRealtime;
  return failure;
}

}  // namespace

asio::awaitable<void> realtime_get_state(const RealtimeContext& context, ipc::Invocation invocation) {
  auto snapshot = co_await context.control->snapshot();
  ipc::resolve(invocation, snapshot);
}

asio::awaitable<void> realtime_reconnect(const RealtimeContext& context, ipc::Invocation invocation) {
  if (auto offline = realtime_online_guard(context, "重新连接实时同步需要在线认证")) co_return ipc::reject(invocation, *offline);
  // The stop is awaited before the start, so the two never overlap within this command. When the
  // start fails, the stop has already taken effect and the reply is the error, without a snapshot.
  co_await context.control->stop();
  auto started = co_await context.control->start();
  if (!started) co_return ipc::reject(invocation, std::move(started).error());
  auto snapshot = co_await context.control->snapshot();
  ipc::resolve(invocation, snapshot);
}

asio::awaitable<void> realtime_reconcile(const RealtimeContext& context, ipc::Invocation invocation) {
  if (auto offline = realtime_online_guard(context, "实时同步恢复需要在线认证")) co_return ipc::reject(invocation, *offline);
  // Without a manager both steps are skipped and the command still succeeds with the snapshot.
  // With one, the pending request goes out only after the missed events were reconciled.
  if (auto manager = context.control->manager()) {
    auto caught_up = co_await manager->reconcile_missed_events();
    if (!caught_up) co_return ipc::reject(invocation, std::move(caught_up).error());
    auto requested = co_await manager->request_pending_reconciliation();
    if (!requested) co_return ipc::reject(invocation, std::move(requested).error());
  }
  auto snapshot = co_await context.control->snapshot();
  ipc::resolve(invocation, snapshot);
}

}  // namespace vuru::desktop::commands
