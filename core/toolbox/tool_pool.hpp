#pragma once
// The threads the toolbox's CPU-heavy tools run on (RSA, token counting, text extraction, picture
// decoding and QR codes, long radix conversions), apart from the threads that run commands. Whoever builds a ToolboxContext
// creates one and keeps it for as long as calls may run.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <functional>
#include <string>

#include "core/common/blocking_pool.hpp"
#include "core/error/core_error.hpp"
#include "core/toolbox/toolbox.hpp"

namespace vuru::core::toolbox {

// common's pool with the toolbox's failure form. Destroying it joins its threads after the work in
// hand; work still queued is dropped and its waiter never resumes, so it must outlive its callers.
class ToolPool {
 public:
  explicit ToolPool(std::size_t threads) : pool_(threads, "vuru-tools") {}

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
  core::BlockingPool pool_;
};

}  // namespace vuru::core::toolbox
