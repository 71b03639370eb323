// Start, stop and the reconnect loop: sessions one after another, a jittered back-off after
// failures that can heal, and an end after a rejection.

#include "core/realtime/manager_impl.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <random>

#include "core/auth/session_rejection.hpp"
#include "core/log/log.hpp"
#include "core/sync/first_of.hpp"

namespace vuru::core::realtime {
namespace {

namespace asio = boost::asio;

// Only retry keeps the loop alive: it waits and runs another session, while rejected and give_up
// each set a final phase and return.
enum class Outcome { rejected, retry, give_up };

// The session rejection is tested first, so an error that also matches a later test is not
// retried. Among Api errors that no earlier test caught, status 429 or 503 retries and 404 gives
// up.
Outcome classify(const CoreError& e) {
  if (auth::is_session_rejection(e)) return Outcome::rejected;
  if (const auto* rt = std::get_if<errors::Realtime>(&e.variant()); rt && rt->retryable) return Outcome::retry;
  if (e.is_transient_network_failure()) return Outcome::retry;
  // A ticket request the service throttled or failed on its side heals by itself as well.
  if (const auto* api = std::get_if<errors::Api>(&e.variant()); api && (api->status == 429 || api->status >= 500)) {
    return Outcome::retry;
  }
  return Outcome::give_up;
}

std::optional<std::string> code_of(const CoreError& e) {
  auto code = e.code();
  return code ? std::optional<std::string>(std::string(*code)) : std::nullopt;
}

// A session that ended with `error`: no connection, nothing ready, the phase and message it ended in.
void mark_session_ended(RealtimeStateSnapshot& s, std::string_view phase, const CoreError& error,
                        std::string message) {
  s.phase = phase;
  s.connection_id.reset();
  s.ready_since_at_ms.reset();
  s.last_error_code = code_of(error);
  s.message = std::move(message);
}

asio::awaitable<bool> wait_or_cancelled(const RealtimeManagerOptions& options, sync::CancellationToken token,
                                       std::chrono::milliseconds delay) {
  auto sleep = options.sleep;
  // The token, like the sleep and the delay below, is a parameter and not a capture: the closure
  // is a temporary that is gone after this statement, while parameters are kept in the coroutine's
  // own frame until it ends.
  auto cancelled = [](sync::CancellationToken t) -> asio::awaitable<bool> {
    co_await t.cancelled();
    co_return true;
  }(token);
  auto elapsed = [](decltype(sleep) s, std::chrono::milliseconds d) -> asio::awaitable<bool> {
    if (s) {
      co_await s(d);
    } else {
      asio::steady_timer timer(co_await asio::this_coro::executor, d);
      co_await timer.async_wait(asio::use_awaitable);
    }
    co_return false;
  }(sleep, delay);
  auto waits = co_await sync::first_of<bool>(std::move(cancelled), std::move(elapsed));
  // Both waits may have finished by now. A cancellation then wins over the elapsed delay, so the
  // loop does not start one more session after a stop.
  for (bool was_cancelled : waits)
    if (was_cancelled) co_return true;
  co_return false;
}

}  // namespace

asio::awaitable<void> reconnect_loop(std::weak_ptr<RealtimeManager> weak, sync::CancellationToken token) {
  // This strong reference is held until the loop returns, so the manager cannot be destroyed under
  // a running session.
  auto manager = weak.lock();
  if (!manager) co_return;
  std::mt19937 rng(std::random_device{}());
  std::uint64_t attempt = 0;
  std::uint64_t expired_in_a_row = 0;
  while (!token.is_cancelled()) {
    auto ended = co_await manager->run_session(token);
    // A session succeeds only when its stop token ended it, so success means there is nothing to
    // reconnect.
    if (ended) co_return;
    const CoreError error = std::move(ended).error();
    if (code_of(error) == std::optional<std::string>{"REALTIME_TICKET_EXPIRED"}) {
      // The comparison is for equality, so the third expiry in a row warns and broadcasts while
      // the fourth and later ones stay silent. Any other error resets the count.
      if (++expired_in_a_row == kClockAheadExpiries) {
        log::warn(log::kCoreTarget, "连续多个 Realtime Ticket 按本机时间已经过期，本机时钟可能比服务端快",
                  {{"expired_tickets", std::to_string(expired_in_a_row)}});
        manager->broadcast(manager_event::ClockAhead{expired_in_a_row});
      }
    } else {
      expired_in_a_row = 0;
    }
    switch (classify(error)) {
      case Outcome::rejected: {
        std::function<void(RealtimeStateSnapshot&)> rejected = [&](RealtimeStateSnapshot& s) {
          mark_session_ended(s, "authentication_rejected", error, "Realtime 认证已失效");
        };
        co_await manager->update_state(std::move(rejected));
        manager->broadcast(manager_event::AuthenticationRejected{error.display()});
        co_return;
      }
      case Outcome::retry: {
        // The delay is taken from the count before it grows: the first failure waits 1 second plus
        // jitter, so a jitter of 200 gives 1200 ms, and the snapshot shows attempt 1.
        const auto base = reconnect_base_delay(attempt);
        // The count stops at its maximum, since wrapping to 0 would bring back the shortest delay.
        if (attempt < std::numeric_limits<std::uint64_t>::max()) ++attempt;
        const std::uint32_t jitter = manager->options_.jitter_ms
                                         ? std::min<std::uint32_t>(manager->options_.jitter_ms(), 750)
                                         : std::uniform_int_distribution<std::uint32_t>(0, 750)(rng);
        std::function<void(RealtimeStateSnapshot&)> waiting = [&](RealtimeStateSnapshot& s) {
          mark_session_ended(s, "reconnect_wait", error, "实时同步连接中断，正在等待重连");
          s.reconnect_attempt = attempt;
        };
        co_await manager->update_state(std::move(waiting));
        const auto delay = base + std::chrono::milliseconds(jitter);
        const bool stopped = co_await wait_or_cancelled(manager->options_, token, delay);
        if (stopped) co_return;
        break;
      }
      case Outcome::give_up: {
        std::function<void(RealtimeStateSnapshot&)> given_up = [&](RealtimeStateSnapshot& s) {
          mark_session_ended(s, "protocol_rejected", error, error.display());
        };
        co_await manager->update_state(std::move(given_up));
        co_return;
      }
    }
  }
}

asio::awaitable<CoreResult<void>> RealtimeManager::start() {
  if (!auth_->session_snapshot()) co_return CoreError::authentication("启动 Realtime 前没有有效 Session");
  auto guard = co_await impl_->slot_mutex.lock();
  // The lock makes this check and the spawn below one step, so two callers cannot both start a
  // loop. A loop that ended by itself has its finished token cancelled and may be replaced.
  if (impl_->slot && !impl_->slot->finished.is_cancelled()) co_return CoreResult<void>{};
  const auto executor = co_await asio::this_coro::executor;
  RunningLoop loop{asio::make_strand(executor)};
  auto finished = loop.finished;
  // The completion handler ignores the exception, so finished is cancelled whether the loop
  // returned, threw or was aborted. stop() relies on that.
  auto on_end = asio::bind_cancellation_slot(loop.abort->slot(), [finished](std::exception_ptr) { finished.cancel(); });
  asio::co_spawn(loop.strand, reconnect_loop(weak_from_this(), loop.cancel), std::move(on_end));
  impl_->slot = std::move(loop);
  co_return CoreResult<void>{};
}

asio::awaitable<void> RealtimeManager::stop() {
  std::optional<RunningLoop> loop;
  {
    auto guard = co_await impl_->slot_mutex.lock();
    // The loop is taken out under the lock, but the waiting below happens after the lock is
    // released.
    loop = std::move(impl_->slot);
    impl_->slot.reset();
  }
  if (loop) {
    loop->cancel.cancel();
    // The grace period runs on a real timer whatever sleep the sessions use.
    const RealtimeManagerOptions real_timer;
    const bool ended = co_await wait_or_cancelled(real_timer, loop->finished, options_.stop_grace);
    if (!ended) {
      // The signal is emitted where the loop runs, never beside it.
      asio::post(loop->strand, [abort = loop->abort] { abort->emit(asio::cancellation_type::terminal); });
      // Waiting for the real end matters even after the abort: no late update from the loop can
      // then overwrite the cleared state below.
      co_await loop->finished.cancelled();
    }
  }
  std::function<void(RealtimeStateSnapshot&)> cleared = [](RealtimeStateSnapshot& s) { s = RealtimeStateSnapshot{}; };
  co_await update_state(std::move(cleared));
}

}  // namespace vuru::core::realtime
