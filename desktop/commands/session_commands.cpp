#include "desktop/commands/session_commands.hpp"

#include "desktop/app_state/app_state.hpp"
#include "desktop/ipc/parameters.hpp"
#include "desktop/ipc/reply.hpp"

namespace vuru::desktop::commands {
namespace {

// A session command takes no argument: it runs one step of the state and replies the snapshot the
// step gives, or its error.
using SessionStep = boost::asio::awaitable<core::CoreResult<AppSnapshot>> (AppState::*)();

boost::asio::awaitable<void> reply_session_step(AppHandle& app, ipc::Invocation& invocation, SessionStep step) {
  ipc::Parameters p{app, invocation};
  const auto state = p.state();
  if (!p.ok()) co_return p.reject(invocation);
  const auto result = co_await ((*state).*step)();
  ipc::reply(invocation, result);
}

}  // namespace

boost::asio::awaitable<void> auth_restore(AppHandle& app, ipc::Invocation invocation) {
  co_await reply_session_step(app, invocation, &AppState::initialize);
}

boost::asio::awaitable<void> auth_session(AppHandle& app, ipc::Invocation invocation) {
  co_await reply_session_step(app, invocation, &AppState::verify_session);
}

boost::asio::awaitable<void> auth_logout(AppHandle& app, ipc::Invocation invocation) {
  co_await reply_session_step(app, invocation, &AppState::logout);
}

}  // namespace vuru::desktop::commands
