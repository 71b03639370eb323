#pragma once
// BlockingPool: threads for blocking work of asynchronous code (walking and measuring the content
// workspace, large file copies, the toolbox's CPU-heavy tools, the realtime cursor file), beside
// the threads that run coroutines so that a long task never holds one of them. The awaiting task
// resumes on its own executor, which counts as busy while the work runs, so a loop driving that
// executor does not run dry meanwhile. Destroying the pool joins its threads after the work in
// hand; work still queued is dropped and its waiter never resumes, so the pool must outlive its
// callers.

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/common/thread_name.hpp"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace vuru::core {

class BlockingPool {
 public:
  // Starts `threads` threads (at least one), named `name-<index>`.
  explicit BlockingPool(std::size_t threads, std::string_view name = "vuru-blocking")
      : pool_(threads == 0 ? 1 : threads) {
    name_pool_threads(pool_, threads == 0 ? 1 : threads, name);
  }
  ~BlockingPool() {
    pool_.stop();
    pool_.join();
  }
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs `work` on a pool thread; none when it threw (the exception is dropped).
  template <class T>
  boost::asio::awaitable<std::optional<T>> run(std::function<T()> work) {
    namespace asio = boost::asio;
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::optional<T>)>(
        [this](auto handler, std::function<T()> task) {
          auto waiter = asio::make_work_guard(asio::get_associated_executor(handler));
          {
            std::lock_guard lock{in_flight_mutex_};
            ++in_flight_;
          }
          asio::post(pool_, [this, handler = std::move(handler), waiter = std::move(waiter), task = std::move(task)]() mutable {
            std::optional<T> outcome;
            try {
              outcome.emplace(task());
            } catch (...) {
              // A failing task ends only its own call; the caller words the failure.
            }
            auto executor = waiter.get_executor();
            asio::post(executor, [handler = std::move(handler), outcome = std::move(outcome)]() mutable {
              std::move(handler)(std::move(outcome));
            });
            waiter.reset();
            std::lock_guard lock{in_flight_mutex_};
            if (--in_flight_ == 0) idle_.notify_all();
          });
        },
        asio::use_awaitable, std::move(work));
  }

  // Tasks handed over whose answer has not been posted back yet.
  std::size_t in_flight() const {
    std::lock_guard lock{in_flight_mutex_};
    return in_flight_;
  }

  // Waits until every task handed in so far has posted its outcome back: an owner of an executor
  // calls it before the executor goes away, so that no outcome is posted to a destroyed one.
  void wait_until_idle() {
    std::unique_lock lock{in_flight_mutex_};
    idle_.wait(lock, [this] { return in_flight_ == 0; });
  }

  // The process's pool (four threads). Never destroyed, so no exit path waits for a walk in hand.
  static BlockingPool& shared() {
    static auto* pool = new BlockingPool(4);
    return *pool;
  }

 private:
  boost::asio::thread_pool pool_;
  mutable std::mutex in_flight_mutex_;
  std::condition_variable idle_;
  std::size_t in_flight_ = 0;
};

}  // namespace vuru::core
