#pragma once
// The refusal of a command that needs the online working mode, for the families whose context
// says whether it is online (the state's own families use online_guard.hpp over it), and the tail
// of such a command.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/error/command_error.hpp"
#include "desktop/ipc/parameters.hpp"
#include "desktop/ipc/reply.hpp"

namespace vuru::desktop::commands {

inline constexpr std::string_view kOfflineAccessCategory = "OFFLINE_ACCESS";

// OFFLINE_ACCESS / ONLINE_AUTHENTICATION_REQUIRED, retryable, with `message`, unless `is_online`.
inline std::optional<core::CommandError> require_online_mode(bool is_online, std::string_view message) {
  if (is_online) return std::nullopt;
  core::CommandError failure;
  failure.category = kOfflineAccessCategory;
  failure.code = "ONLINE_AUTHENTICATION_REQUIRED";
  failure.message = std::string(message);
  failure.retryable = true;
  return failure;
}

// The tail of a command that has read its arguments into `p`: once its guard's `refusal` is none
// (else the failure that counts is rejected, see Parameters::reject), `call()` is awaited and its
// outcome replied (ipc::reply).
template <class Call>
boost::asio::awaitable<void> reply_unless_refused(std::optional<core::CommandError> refusal, ipc::Parameters& p,
                                                  ipc::Invocation& invocation, Call call) {
  p.refuse(std::move(refusal));
  if (!p.ok()) co_return p.reject(invocation);
  auto outcome = co_await call();
  ipc::reply(invocation, outcome);
}

}  // namespace vuru::desktop::commands
