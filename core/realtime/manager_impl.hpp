#pragma once
// The manager's private parts, shared by its source files.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <mutex>
#include <optional>

#include "core/realtime/manager.hpp"
#include "core/sync/async_mutex.hpp"

namespace vuru::core::realtime {

// The running loop: its stop signal, the abort signal of its task, and a token cancelled when
// the task has ended.
struct RunningLoop {
  sync::CancellationToken cancel;
  std::shared_ptr<boost::asio::cancellation_signal> abort = std::make_shared<boost::asio::cancellation_signal>();
  sync::CancellationToken finished;
};

struct RealtimeManager::Impl {
  mutable std::mutex state_mutex;
  RealtimeStateSnapshot state;
  sync::AsyncMutex slot_mutex;
  std::optional<RunningLoop> slot;
  boost::asio::thread_pool blocking{1};

  ~Impl() {
    blocking.stop();
    blocking.join();
  }
};

// Runs `work` on `pool` and resumes on the caller's executor; empty when the work threw.
template <class R>
boost::asio::awaitable<std::optional<R>> run_on_pool(boost::asio::thread_pool& pool, std::function<R()> work) {
  namespace asio = boost::asio;
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::optional<R>)>(
      [&pool](auto handler, std::function<R()> task) {
        auto waiter = asio::make_work_guard(asio::get_associated_executor(handler));
        asio::post(pool, [handler = std::move(handler), waiter = std::move(waiter), task = std::move(task)]() mutable {
          std::optional<R> outcome;
          try {
            outcome.emplace(task());
          } catch (...) {
          }
          auto executor = waiter.get_executor();
          asio::post(executor, [handler = std::move(handler), outcome = std::move(outcome)]() mutable {
            std::move(handler)(std::move(outcome));
          });
          waiter.reset();
        });
      },
      asio::use_awaitable, std::move(work));
}

CoreError realtime_error(std::string code, std::string message, bool retryable);

boost::asio::awaitable<void> reconnect_loop(std::weak_ptr<RealtimeManager> weak, sync::CancellationToken token);

template <class F>
inline boost::asio::awaitable<std::invoke_result_t<F&>> RealtimeManager::on_blocking(F work) const {
  using R = std::invoke_result_t<F&>;
  auto outcome = co_await run_on_pool<R>(impl_->blocking, std::function<R()>(std::move(work)));
  if (!outcome) co_return R(IoError{std::error_code(), "Realtime 游标写锁已经损坏"});
  co_return std::move(*outcome);
}


}  // namespace vuru::core::realtime
