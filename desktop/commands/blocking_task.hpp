#pragma once
// Blocking work of a command body on the state's blocking pool, awaited by the command's task.
// A task that ends without a result (it threw, or was dropped) becomes the command's own
// retryable "*_TASK_FAILED" error; a core error of the work becomes the error object.

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/common/result.hpp"
#include "core/error/command_error.hpp"
#include "core/error/core_error.hpp"
#include "desktop/app/blocking_pool.hpp"

namespace vuru::desktop::commands {

// The error of a blocking task that ended without a result: no status, no details, retryable.
// `category` is one of the static category texts of core::command_category.
inline core::CommandError task_failed_error(std::string_view category, std::string code, std::string message) {
  return core::CommandError{category, std::move(code), std::move(message), std::nullopt, std::nullopt,
                            true};
}

namespace detail {
template <class R>
struct BlockingOutcome;
template <class T>
struct BlockingOutcome<core::CoreResult<T>> {
  using Value = T;
  static core::Result<T, core::CommandError> convert(core::CoreResult<T> outcome) {
    if (!outcome) return core::CommandError::from_core(std::move(outcome).error());
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(outcome).value();
    }
  }
};
template <class T>
struct BlockingOutcome<core::Result<T, core::CommandError>> {
  using Value = T;
  static core::Result<T, core::CommandError> convert(core::Result<T, core::CommandError> outcome) { return outcome; }
};
}  // namespace detail

// Runs `work` (returning a CoreResult or a Result with a CommandError) on `pool`; `failed` is the
// answer when the task ends without a result.
template <class R>
boost::asio::awaitable<core::Result<typename detail::BlockingOutcome<R>::Value, core::CommandError>> run_blocking_task(
    BlockingPool& pool, std::function<R()> work, core::CommandError failed) {
  // A named argument: g++ 12 destroys a temporary argument of an awaited call twice.
  auto outcome = co_await pool.run<R>(std::move(work));
  if (!outcome) co_return std::move(failed);
  co_return detail::BlockingOutcome<R>::convert(std::move(*outcome));
}

}  // namespace vuru::desktop::commands
