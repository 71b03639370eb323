#pragma once
// read_first: the next message of a stream, waited for together with a stop and a time-out: the
// way both tunnel workers wait for their registration, and the control session for its hello and
// for each message between two heartbeats.
//
//   FirstRead<In> first = co_await read_first(stream, stop, registration_timeout);
//   if (first.is_stopped) ...           // the stop fired (it goes before anything else)
//   else if (!first.read) ...           // timed out
//   else use(*first.read);              // the message, or the stream's StreamClosed
//
// The three waits run in one flat group (sync::first_of): a message that arrives with the
// time-out is still taken, and is_timed_out still says that the time-out came too; a read that
// loses leaves its message to the next read().

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "core/common/result.hpp"
#include "core/control/call_status.hpp"
#include "core/sync/cancellation.hpp"
#include "core/sync/first_of.hpp"

namespace vuru::core::control {

template <class In>
struct FirstRead {
  bool is_stopped = false;
  bool is_timed_out = false;                     // the time-out came, alone or with the read
  std::optional<Result<In, StreamClosed>> read;  // none: the time-out came first
};

namespace detail {

struct FirstReadStopped {};
struct FirstReadTimedOut {};
template <class In>
using FirstReadEvent = std::variant<FirstReadStopped, FirstReadTimedOut, Result<In, StreamClosed>>;

template <class In>
boost::asio::awaitable<FirstReadEvent<In>> stop_of(const sync::CancellationToken& stop) {
  co_await stop.cancelled();
  co_return FirstReadEvent<In>{FirstReadStopped{}};
}

template <class In>
boost::asio::awaitable<FirstReadEvent<In>> expiry_of(boost::asio::steady_timer& timer) {
  co_await timer.async_wait(boost::asio::use_awaitable);
  co_return FirstReadEvent<In>{FirstReadTimedOut{}};
}

template <class In, class Stream>
boost::asio::awaitable<FirstReadEvent<In>> message_of(Stream& stream) {
  Result<In, StreamClosed> read = co_await stream.read();
  co_return FirstReadEvent<In>{std::move(read)};
}

}  // namespace detail

// `Stream` has `read()` giving Result<In, StreamClosed> (a CqStream).
template <class In, class Stream>
boost::asio::awaitable<FirstRead<In>> read_first(Stream& stream, const sync::CancellationToken& stop,
                                                 std::chrono::nanoseconds within) {
  namespace asio = boost::asio;
  using Event = detail::FirstReadEvent<In>;
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer{executor};
  timer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(within));
  // Named waits: GCC 12 mishandles temporaries built inside a co_await expression.
  auto stopped = detail::stop_of<In>(stop);
  auto expired = detail::expiry_of<In>(timer);
  auto message = detail::message_of<In>(stream);
  std::vector<Event> arrived = co_await sync::first_of<Event>(std::move(stopped), std::move(expired), std::move(message));
  FirstRead<In> first;
  for (Event& event : arrived) {
    if (std::holds_alternative<detail::FirstReadStopped>(event)) first.is_stopped = true;
    if (std::holds_alternative<detail::FirstReadTimedOut>(event)) first.is_timed_out = true;
    if (auto* read = std::get_if<Result<In, StreamClosed>>(&event)) first.read.emplace(std::move(*read));
  }
  first.is_stopped = first.is_stopped || stop.is_cancelled();
  co_return first;
}

}  // namespace vuru::core::control
