#pragma once
// first_of: waits on several lossless waits at once and returns every result that arrived.
//
//   auto arrived = co_await first_of<Event>(read_stream(), next_local(), stop_requested());
//   for (auto& event : arrived) handle(std::move(event));
//
// A chain `a || b || c` nests parallel groups, ((a || b) || c): when `c` wins while `a` has just
// completed inside the inner group, the inner group still returns `a`'s value and the outer one
// drops it. first_of runs every wait in one flat group, stops the rest once one has succeeded and
// keeps each value that completed anyway, in completion order. Combined with waits that take
// nothing when they are cancelled (the folder's queues and tokens, CqStream::read), nothing is
// lost.
//
// A wait that ends with operation_aborted counts as cancelled; any other exception is rethrown.
// When every wait was cancelled (the caller itself was cancelled), the first cancellation is
// rethrown. All waits must run on the caller's executor.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <exception>
#include <optional>
#include <utility>
#include <vector>

namespace vuru::core::sync {

namespace detail {

template <class Event>
boost::asio::awaitable<std::optional<Event>> as_optional(boost::asio::awaitable<Event> wait) {
  Event value = co_await std::move(wait);
  co_return std::optional<Event>{std::move(value)};
}

inline bool is_cancellation(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const boost::system::system_error& e) {
    return e.code() == boost::asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

}  // namespace detail

template <class Event>
boost::asio::awaitable<std::vector<Event>> first_of(std::vector<boost::asio::awaitable<Event>> waits) {
  namespace asio = boost::asio;
  const auto executor = co_await asio::this_coro::executor;
  using Op = decltype(asio::co_spawn(executor, detail::as_optional(std::declval<asio::awaitable<Event>>()), asio::deferred));
  std::vector<Op> ops;
  ops.reserve(waits.size());
  for (auto& wait : waits) ops.push_back(asio::co_spawn(executor, detail::as_optional(std::move(wait)), asio::deferred));

  auto [order, failures, values] = co_await asio::experimental::make_parallel_group(std::move(ops))
                                       .async_wait(asio::experimental::wait_for_one_success(), asio::use_awaitable);
  std::vector<Event> arrived;
  std::exception_ptr first_cancellation;
  std::exception_ptr first_failure;
  for (const std::size_t index : order) {
    if (!failures[index]) {
      if (values[index]) arrived.push_back(std::move(*values[index]));
      continue;
    }
    if (detail::is_cancellation(failures[index])) {
      if (!first_cancellation) first_cancellation = failures[index];
    } else if (!first_failure) {
      first_failure = failures[index];
    }
  }
  if (first_failure) std::rethrow_exception(first_failure);
  if (arrived.empty() && first_cancellation) std::rethrow_exception(first_cancellation);
  co_return arrived;
}

// The same for a fixed set of waits.
template <class Event, class... Waits>
boost::asio::awaitable<std::vector<Event>> first_of(Waits... waits) {
  std::vector<boost::asio::awaitable<Event>> all;
  all.reserve(sizeof...(Waits));
  (all.push_back(std::move(waits)), ...);
  co_return co_await first_of<Event>(std::move(all));
}

}  // namespace vuru::core::sync
