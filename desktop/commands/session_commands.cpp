#include "desktop/commands/session_commands.hpp"

#include "desktop/app_state/app_state.hpp"
#include "desktop/ipc/parameters.hpp"
#include "desktop/ipc/reply.hpp"

namespace vuru::desktop::commands {

boost::asio::awaitable<void> auth_restore(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto state = p.state();
  if (!p.ok()) co_return p.reject(invocation);
  const auto result = co_await state->initialize();
  ipc::reply(invocation, result);
}

boost::asio::awaitable<void> auth_session(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto state = p.state();
  if (!p.ok()) co_return p.reject(invocation);
  const auto result = co_await state->verify_session();
  ipc::reply(invocation, result);
}

boost::asio::awaitable<void> auth_logout(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto state = p.state();
  if (!p.ok()) co_return p.reject(invocation);
  const auto result = co_await state->logout();
  ipc::reply(invocation, result);
}

}  // namespace vuru::desktop::commands
