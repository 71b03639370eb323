#pragma once
// The online guard of the account, device, document-key, legal, network, notification, profile,
// realtime and usage commands: they need the online working mode and refuse with the
// OFFLINE_ACCESS category, each family with its own message. Also the one tail of the commands
// whose only precondition besides their arguments is their family's guard.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "core/error/command_error.hpp"
#include "desktop/app/app_handle.hpp"
#include "desktop/app_state/app_state.hpp"
#include "desktop/commands/online_access.hpp"
#include "desktop/ipc/parameters.hpp"
#include "desktop/ipc/reply.hpp"

namespace vuru::desktop::commands {

// OFFLINE_ACCESS / ONLINE_AUTHENTICATION_REQUIRED, retryable, with `message`, unless the working
// mode is online.
inline std::optional<core::CommandError> require_online_access(const AppState& state, std::string_view message) {
  return require_online_mode(state.is_online_mode(), message);
}

// The tail of a command that has read its arguments into `p`: once the state is there and `guard`
// lets the command run (else the failure that counts is rejected, see Parameters::reject),
// `call(state)` is awaited and its outcome replied (ipc::reply).
//
//   ipc::Parameters p{app, invocation};
//   const auto inbox_id = p.uuid("inboxId", ipc::UuidRule::resource);
//   auto call = [&](AppState& state) { return inbox::get_inbox(*state.services()->auth_manager, inbox_id); };
//   co_await reply_guarded(p, invocation, require_online, std::move(call));
template <class Call>
boost::asio::awaitable<void> reply_guarded(ipc::Parameters& p, ipc::Invocation& invocation, ipc::Parameters::Guard guard,
                                           Call call) {
  const auto state = p.guarded_state(guard);
  if (!p.ok()) co_return p.reject(invocation);
  auto outcome = co_await call(*state);
  ipc::reply(invocation, outcome);
}

// The body of a command that takes no argument.
template <class Call>
boost::asio::awaitable<void> reply_guarded(AppHandle& app, ipc::Invocation& invocation, ipc::Parameters::Guard guard,
                                           Call call) {
  ipc::Parameters p{app, invocation};
  co_await reply_guarded(p, invocation, guard, std::move(call));
}

}  // namespace vuru::desktop::commands
