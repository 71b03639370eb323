#pragma once
// Internal: a Doorbell (core/sync/wait_list.hpp) made once and waited on again and again by one
// consumer (sync::Mailbox), rung from any thread. Its owner destroys it on the consumer's side,
// with no wait in progress.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>

#include "core/sync/wait_list.hpp"

namespace vuru::core::sync::detail {

struct DoorbellDeleter {
  void operator()(Doorbell* bell) const noexcept;
};
using DoorbellPtr = std::unique_ptr<Doorbell, DoorbellDeleter>;

DoorbellPtr make_doorbell(const asio::any_io_executor& ex);
// A bell that already holds a ring keeps just the one; a ring with nobody waiting is kept for the
// next wait.
void ring(Doorbell& bell) noexcept;
// Suspends until the bell rings. A cancelled wait throws system_error(operation_aborted).
asio::awaitable<void> wait(Doorbell& bell);

}  // namespace vuru::core::sync::detail
