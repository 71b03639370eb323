#pragma once
// The threads the toolbox's CPU-heavy tools run on (RSA, token counting, text extraction, picture
// decoding and QR codes, long radix conversions), apart from the threads that run commands. Whoever builds a ToolboxContext
// creates one and keeps it for as long as calls may run.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstddef>
#include <functional>
#include <string>

#include "core/error/core_error.hpp"
#include "core/toolbox/toolbox.hpp"

namespace vuru::core::toolbox {

// Destroying the pool joins its threads after the work in hand; work still queued is dropped and its
// waiter never resumes, so the pool must outlive its callers.
class BlockingPool {
 public:
  explicit BlockingPool(std::size_t threads);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs `work` on a pool thread and resumes the caller on its own executor with the result; the
  // caller's executor counts as busy meanwhile. When `work` throws, the result is Toolbox
  // `failure_message` and the exception is dropped.
  boost::asio::awaitable<CoreResult<ToolOutput>> run(std::function<CoreResult<ToolOutput>()> work,
                                                     std::string failure_message);
  // The same for work whose only result is success or an error (the avatar image check).
  boost::asio::awaitable<CoreResult<void>> run_check(std::function<CoreResult<void>()> work,
                                                     std::string failure_message);

  // Hardware threads, at least 2.
  static std::size_t default_thread_count();

 private:
  boost::asio::thread_pool pool_;
};

}  // namespace vuru::core::toolbox
