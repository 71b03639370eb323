#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>
#include <thread>

#include "core/toolbox/blocking_pool.hpp"

namespace vuru::core::toolbox {
namespace {

namespace net = boost::asio;

// Empty when the work threw.
using Outcome = std::optional<CoreResult<ToolOutput>>;

// Posts `work` to the pool; its outcome is posted back to the waiter's executor, which is kept busy
// meanwhile so that a loop running it does not run dry while the pool works.
template <class Token>
auto async_run_on(net::thread_pool& pool, std::function<CoreResult<ToolOutput>()> work, Token&& token) {
  return net::async_initiate<Token, void(Outcome)>(
      [&pool](auto handler, std::function<CoreResult<ToolOutput>()> task) {
        auto waiter = net::make_work_guard(net::get_associated_executor(handler));
        net::post(pool, [handler = std::move(handler), waiter = std::move(waiter), task = std::move(task)]() mutable {
          Outcome outcome;
          try {
            outcome.emplace(task());
          } catch (...) {
            // A failing tool ends only its own call; what it threw tells the user nothing.
          }
          auto executor = waiter.get_executor();
          net::post(executor, [handler = std::move(handler), outcome = std::move(outcome)]() mutable {
            std::move(handler)(std::move(outcome));
          });
          waiter.reset();
        });
      },
      token, std::move(work));
}

}  // namespace

BlockingPool::BlockingPool(std::size_t threads) : pool_(threads == 0 ? 1 : threads) {}

BlockingPool::~BlockingPool() {
  pool_.stop();
  pool_.join();
}

std::size_t BlockingPool::default_thread_count() {
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware < 2 ? 2 : hardware;
}

net::awaitable<CoreResult<ToolOutput>> BlockingPool::run(std::function<CoreResult<ToolOutput>()> work,
                                                         std::string failure_message) {
  Outcome outcome = co_await async_run_on(pool_, std::move(work), net::use_awaitable);
  if (!outcome) co_return CoreError::toolbox(failure_message);
  co_return std::move(*outcome);
}

net::awaitable<CoreResult<void>> BlockingPool::run_check(std::function<CoreResult<void>()> work,
                                                         std::string failure_message) {
  auto as_output = [work = std::move(work)]() -> CoreResult<ToolOutput> {
    if (auto checked = work(); !checked) return std::move(checked).error();
    return ToolOutput{};
  };
  auto outcome = co_await run(std::move(as_output), std::move(failure_message));
  if (!outcome) co_return std::move(outcome).error();
  co_return CoreResult<void>{};
}

}  // namespace vuru::core::toolbox
