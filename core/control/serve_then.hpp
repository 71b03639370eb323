#pragma once
// serve_then_finish: the one way a client call of this program ends; serve_then: the one way a
// session's loop ends, with the sources it started beside it.
//
//   auto stream = Stream::open(start, metadata, std::move(first));
//   co_return co_await serve_then_finish(stream, [&]() -> asio::awaitable<CoreResult<void>> {
//     co_return co_await serve(stream);
//   });
//
// The call is always finished on the awaiting strand, also when serving threw or was cancelled:
// a completion-queue call's thread ends only with its last call, and a callback call's context
// may hold the last reference to the channel, which must not be destroyed on a gRPC thread.
//
//   co_return co_await serve_then([&] { return serve(inbox); },
//                                 [&]() -> asio::awaitable<void> { inbox.close(); co_await stop.close(); });

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace vuru::core::control {

// Awaits `serve()`, then `end()` with the cancellation state reset (so that a cancelled session
// still waits for what ends it), then returns what serving gave or rethrows what it threw. `serve`
// and `end` are kept in this frame while they run, so a lambda may capture by reference what the
// caller holds.
template <class Serve, class End>
auto serve_then(Serve serve, End end) -> boost::asio::awaitable<typename std::invoke_result_t<Serve&>::value_type> {
  using Served = typename std::invoke_result_t<Serve&>::value_type;
  std::optional<Served> served;
  std::exception_ptr aborted;
  try {
    served.emplace(co_await serve());
  } catch (...) {
    aborted = std::current_exception();
  }
  co_await boost::asio::this_coro::reset_cancellation_state();
  co_await end();
  if (aborted) std::rethrow_exception(aborted);
  co_return std::move(*served);
}

// serve_then with `stream.finish()` as the end. The final status is dropped: serving read it
// already.
template <class Stream, class Serve>
auto serve_then_finish(Stream& stream, Serve serve)
    -> boost::asio::awaitable<typename std::invoke_result_t<Serve&>::value_type> {
  return serve_then(std::move(serve), [&stream]() -> boost::asio::awaitable<void> { (void)co_await stream.finish(); });
}

}  // namespace vuru::core::control
