#pragma once
// Test helper: spawns a coroutine and records how it ended, so tests can step the io_context with
// poll()/run_one() and look at the outcome in between.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace vuru::core::sync::testkit {

namespace asio = boost::asio;

template <class T>
struct TaskProbe {
  bool done = false;
  std::optional<T> value;      // set when the coroutine returned
  std::exception_ptr failure;  // set when it threw

  bool returned() const { return done && value.has_value(); }
  // Ended the way a cancelled Asio operation ends.
  bool aborted() const {
    if (!done || !failure) return false;
    try {
      std::rethrow_exception(failure);
    } catch (const boost::system::system_error& e) {
      return e.code() == asio::error::operation_aborted;
    } catch (...) {
      return false;
    }
  }
};

template <class F>
using TaskValue = std::conditional_t<std::is_void_v<typename std::invoke_result_t<F>::value_type>,
                                     std::monostate, typename std::invoke_result_t<F>::value_type>;

// Runs the handlers that are ready now. restart() first: an io_context that ran out of work
// stays stopped, and poll() would then run nothing.
template <class Context>
std::size_t poll(Context& io) {
  io.restart();
  return io.poll();
}

// Spawns `make` (a callable returning an awaitable) on `ex` (an executor or an io_context); its cancellation slot is `slot`.
template <class ExecutorOrContext, class F>
std::shared_ptr<TaskProbe<TaskValue<F>>> spawn_probe(ExecutorOrContext&& ex, F make,
                                                     asio::cancellation_slot slot = {}) {
  auto probe = std::make_shared<TaskProbe<TaskValue<F>>>();
  // The value is stored by the coroutine itself: co_spawn would need it default-constructible.
  asio::co_spawn(
      std::forward<ExecutorOrContext>(ex),
      [probe, make = std::move(make)]() mutable -> asio::awaitable<void> {
        if constexpr (std::is_void_v<typename std::invoke_result_t<F>::value_type>) {
          co_await make();
          probe->value.emplace();
        } else {
          probe->value.emplace(co_await make());
        }
      },
      asio::bind_cancellation_slot(slot, [probe](std::exception_ptr e) {
        probe->done = true;
        probe->failure = e;
      }));
  return probe;
}

}  // namespace vuru::core::sync::testkit
