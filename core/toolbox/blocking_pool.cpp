/*
 * Hands blocking tool work to the pool and turns a run that yields no outcome into a toolbox error
 * with the caller's message.
 */
#include "core/toolbox/blocking_pool.hpp"

#include <thread>

namespace vuru::core::toolbox {

std::size_t BlockingPool::default_thread_count() {
  // hardware_concurrency may return 0 when the count is unknown; that also becomes 2.
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware < 2 ? 2 : hardware;
}

boost::asio::awaitable<CoreResult<ToolOutput>> BlockingPool::run(std::function<CoreResult<ToolOutput>()> work,
                                                                 std::string failure_message) {
  auto outcome = co_await pool_.run<CoreResult<ToolOutput>>(std::move(work));
  // An error returned by the work itself sits inside the outcome and passes through unchanged.
  if (!outcome) co_return CoreError::toolbox(failure_message);
  co_return std::move(*outcome);
}

boost::asio::awaitable<CoreResult<void>> BlockingPool::run_check(std::function<CoreResult<void>()> work,
                                                                 std::string failure_message) {
  auto outcome = co_await pool_.run<CoreResult<void>>(std::move(work));
  if (!outcome) co_return CoreError::toolbox(failure_message);
  co_return std::move(*outcome);
}

}  // namespace vuru::core::toolbox
