#include "core/toolbox/tool_pool.hpp"

#include <openssl/crypto.h>

#include <thread>

namespace vuru::core::toolbox {
namespace {

// The tools' OpenSSL calls leave per-thread state behind (the error queue, the thread's random
// generators). The pool's threads live as long as the process, and OpenSSL's clean-up at exit
// does not reach threads still running, so each task frees that state when it ends.
template <class T>
std::function<T()> freeing_thread_state(std::function<T()> work) {
  return [work = std::move(work)]() -> T {
    struct Release {
      ~Release() { OPENSSL_thread_stop(); }
    } release;
    return work();
  };
}

}  // namespace

std::size_t ToolPool::default_thread_count() {
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware < 2 ? 2 : hardware;
}

boost::asio::awaitable<CoreResult<ToolOutput>> ToolPool::run(std::function<CoreResult<ToolOutput>()> work,
                                                                 std::string failure_message) {
  auto outcome = co_await pool_.run<CoreResult<ToolOutput>>(freeing_thread_state(std::move(work)));
  if (!outcome) co_return CoreError::toolbox(failure_message);
  co_return std::move(*outcome);
}

boost::asio::awaitable<CoreResult<void>> ToolPool::run_check(std::function<CoreResult<void>()> work,
                                                                 std::string failure_message) {
  auto outcome = co_await pool_.run<CoreResult<void>>(freeing_thread_state(std::move(work)));
  if (!outcome) co_return CoreError::toolbox(failure_message);
  co_return std::move(*outcome);
}

}  // namespace vuru::core::toolbox
