#pragma once
// serve_then_finish: the one way a client call of this program ends.
//
//   auto stream = Stream::open(start, metadata, std::move(first));
//   co_return co_await serve_then_finish(stream, [&]() -> asio::awaitable<CoreResult<void>> {
//     co_return co_await serve(stream);
//   });
//
// The call is always finished on the awaiting strand, also when serving threw or was cancelled:
// a completion-queue call's thread ends only with its last call, and a callback call's context
// may hold the last reference to the channel, which must not be destroyed on a gRPC thread.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace vuru::core::control {

// Awaits `serve()`, then `stream.finish()` with the cancellation state reset (so that a
// cancelled session still waits for the call's end), then returns what serving gave or rethrows
// what it threw. `serve` is kept in this frame while it runs, so a lambda may capture by
// reference what the caller holds. The final status is dropped: serving read it already.
template <class Stream, class Serve>
auto serve_then_finish(Stream& stream, Serve serve)
    -> boost::asio::awaitable<typename std::invoke_result_t<Serve&>::value_type> {
  using Served = typename std::invoke_result_t<Serve&>::value_type;
  std::optional<Served> served;
  std::exception_ptr aborted;
  try {
    served.emplace(co_await serve());
  } catch (...) {
    aborted = std::current_exception();
  }
  co_await boost::asio::this_coro::reset_cancellation_state();
  (void)co_await stream.finish();
  if (aborted) std::rethrow_exception(aborted);
  co_return std::move(*served);
}

}  // namespace vuru::core::control
