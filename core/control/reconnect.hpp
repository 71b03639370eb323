#pragma once
// The reconnect loop of the control stream and of every tunnel worker: an attempt, and after
// each one that asks for another the back-off 1, 2, 4, 8, 16, 30, 30, ... seconds (never reset
// while the loop runs), until an attempt asks to stop or the token is cancelled. The waits run on
// a BackoffTimer, so tests can drive them.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/sync/cancellation.hpp"

namespace vuru::core::control {

inline constexpr std::uint64_t kMaxReconnectDelaySeconds = 30;

// The wait between two attempts.
class BackoffTimer {
 public:
  virtual ~BackoffTimer() = default;
  // Waits `delay` on the awaiting coroutine's executor; false when `token` was cancelled first (at
  // once when it already is). Several loops may wait at once, from any thread.
  virtual boost::asio::awaitable<bool> wait(std::chrono::seconds delay, sync::CancellationToken token) = 0;
};

// Waits `duration` on a steady_timer of the awaiting coroutine's executor; false when `token` was
// cancelled first or together with the timer's end (at once when it already is).
boost::asio::awaitable<bool> sleep_unless_cancelled(std::chrono::nanoseconds duration, sync::CancellationToken token);

// The timer of the running program: sleep_unless_cancelled for each delay.
class SteadyBackoffTimer final : public BackoffTimer {
 public:
  boost::asio::awaitable<bool> wait(std::chrono::seconds delay, sync::CancellationToken token) override;
};

// `timer`, or a SteadyBackoffTimer when it is null (the options' default).
std::shared_ptr<BackoffTimer> backoff_timer_or_steady(std::shared_ptr<BackoffTimer> timer);

// What an attempt asks of the loop.
enum class AfterAttempt {
  reconnect,  // wait the next back-off, then attempt again
  stop,       // end the loop
};

struct ReconnectSteps {
  // One attempt. It runs while the token is not cancelled: first at once, then after each back-off.
  std::function<boost::asio::awaitable<AfterAttempt>()> attempt;
  // Announces the wait of `delay_seconds` that follows an attempt asking to reconnect.
  std::function<void(std::uint64_t delay_seconds)> before_backoff;
};

// Runs `steps` until an attempt asks to stop or `token` is cancelled (before an attempt or during
// a back-off). `steps` and `timer` must outlive the returned awaitable.
boost::asio::awaitable<void> reconnect_with_backoff(const ReconnectSteps& steps, BackoffTimer& timer,
                                                    const sync::CancellationToken& token);

}  // namespace vuru::core::control
