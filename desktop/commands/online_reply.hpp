#pragma once
// The one tail of the context commands whose only precondition besides their arguments is their
// family's online guard.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <utility>

#include "core/error/command_error.hpp"
#include "desktop/ipc/invocation.hpp"
#include "desktop/ipc/parameters.hpp"
#include "desktop/ipc/reply.hpp"

namespace vuru::desktop::commands {

// The tail of a command that has read its arguments into `p`: once the guard's `refusal` is none
// (else the failure that counts is rejected, see Parameters::reject), `call()` is awaited and its
// outcome replied (ipc::reply).
//
//   ipc::Parameters p{invocation};
//   const auto inbox_id = p.uuid("inboxId", ipc::UuidRule::resource);
//   auto call = [&] { return inbox::get_inbox(*context.auth, inbox_id); };
//   co_await reply_unless_refused(p, invocation, require_online(context), std::move(call));
template <class Call>
boost::asio::awaitable<void> reply_unless_refused(ipc::Parameters& p, ipc::Invocation& invocation,
                                                  std::optional<core::CommandError> refusal, Call call) {
  p.refuse(std::move(refusal));
  if (!p.ok()) co_return p.reject(invocation);
  auto outcome = co_await call();
  ipc::reply(invocation, outcome);
}

// The body of a command that takes no argument.
template <class Call>
boost::asio::awaitable<void> reply_unless_refused(ipc::Invocation& invocation,
                                                  std::optional<core::CommandError> refusal, Call call) {
  ipc::Parameters p{invocation};
  co_await reply_unless_refused(p, invocation, std::move(refusal), std::move(call));
}

}  // namespace vuru::desktop::commands
