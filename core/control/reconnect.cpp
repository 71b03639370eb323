/*
 * Runs attempts one after another with a growing, cancellable pause between them. The loop hands
 * each delay to a BackoffTimer, whose steady version races a timer against the cancellation token.
 * The resulting bool travels back up: false means cancelled and ends the loop without another
 * attempt.
 */
#include "core/control/reconnect.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

#include "core/sync/first_of.hpp"

namespace vuru::core::control {
namespace {

namespace asio = boost::asio;

enum class BackoffWake { cancelled, elapsed };

asio::awaitable<BackoffWake> until_cancelled(sync::CancellationToken token) {
  co_await token.cancelled();
  co_return BackoffWake::cancelled;
}

asio::awaitable<BackoffWake> until_elapsed(asio::steady_timer& timer) {
  // With use_awaitable an aborted wait throws instead of returning, so `elapsed` is reported only
  // for a timer that ran out.
  co_await timer.async_wait(asio::use_awaitable);
  co_return BackoffWake::elapsed;
}

}  // namespace

asio::awaitable<bool> sleep_unless_cancelled(std::chrono::nanoseconds duration, sync::CancellationToken token) {
  if (token.is_cancelled()) co_return false;
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer{executor, std::chrono::duration_cast<asio::steady_timer::duration>(duration)};
  auto cancelled = until_cancelled(token);
  // Holds a reference to `timer`, which therefore has to stay in this frame until the race is
  // over.
  auto elapsed = until_elapsed(timer);
  const auto woke = co_await sync::first_of<BackoffWake>(std::move(cancelled), std::move(elapsed));
  // A cancellation that arrived with the timer's end still stops the loop.
  const bool was_cancelled = std::find(woke.begin(), woke.end(), BackoffWake::cancelled) != woke.end();
  // The token is asked again because it may be cancelled after the race was decided but before
  // this coroutine resumes.
  co_return !was_cancelled && !token.is_cancelled();
}

asio::awaitable<bool> SteadyBackoffTimer::wait(std::chrono::seconds delay, sync::CancellationToken token) {
  co_return co_await sleep_unless_cancelled(delay, std::move(token));
}

std::shared_ptr<BackoffTimer> backoff_timer_or_steady(std::shared_ptr<BackoffTimer> timer) {
  if (timer) return timer;
  return std::make_shared<SteadyBackoffTimer>();
}

asio::awaitable<void> reconnect_with_backoff(const ReconnectSteps& steps, BackoffTimer& timer,
                                             const sync::CancellationToken& token) {
  std::uint64_t backoff_seconds = 1;
  while (!token.is_cancelled()) {
    const AfterAttempt next = co_await steps.attempt();
    if (next == AfterAttempt::stop) break;
    const std::uint64_t delay_seconds = std::min(backoff_seconds, kMaxReconnectDelaySeconds);
    // Also reached when the token was cancelled during the attempt; the wait below then returns
    // false.
    steps.before_backoff(delay_seconds);
    const std::chrono::seconds delay{static_cast<std::chrono::seconds::rep>(delay_seconds)};
    const bool waited = co_await timer.wait(delay, token);
    if (!waited) break;
    // Capping after doubling turns 16 into 30 rather than 32, and keeps the value from ever
    // overflowing.
    backoff_seconds = std::min(backoff_seconds * 2, kMaxReconnectDelaySeconds);
  }
}

}  // namespace vuru::core::control
