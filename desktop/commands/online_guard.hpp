#pragma once
// The online guard of the account, device, document-key, legal, network, notification, profile,
// realtime and usage commands: they need the online working mode and refuse with the
// OFFLINE_ACCESS category, each family with its own message. Also the one body of the commands
// whose only precondition is their family's guard.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "core/error/command_error.hpp"
#include "desktop/app/app_handle.hpp"
#include "desktop/app_state/app_state.hpp"
#include "desktop/ipc/parameters.hpp"
#include "desktop/ipc/reply.hpp"

namespace vuru::desktop::commands {

inline constexpr std::string_view kOfflineAccessCategory = "OFFLINE_ACCESS";

// OFFLINE_ACCESS / ONLINE_AUTHENTICATION_REQUIRED, retryable, with `message`, unless the working
// mode is online.
inline std::optional<core::CommandError> require_online_access(const AppState& state, std::string_view message) {
  if (state.is_online_mode()) return std::nullopt;
  core::CommandError failure;
  failure.category = kOfflineAccessCategory;
  failure.code = "ONLINE_AUTHENTICATION_REQUIRED";
  failure.message = std::string(message);
  failure.retryable = true;
  return failure;
}

// The body of a command that takes no argument: once the state is there and `guard` lets the
// command run, `call(state)` is awaited and its outcome replied (ipc::reply).
template <class Call>
boost::asio::awaitable<void> reply_guarded(AppHandle& app, ipc::Invocation& invocation, ipc::Parameters::Guard guard,
                                           Call call) {
  ipc::Parameters p{app, invocation};
  const auto state = p.guarded_state(guard);
  if (!p.ok()) co_return p.reject(invocation);
  auto outcome = co_await call(*state);
  ipc::reply(invocation, outcome);
}

}  // namespace vuru::desktop::commands
