#pragma once
// StrandQueue<T>: a first-in first-out queue with room for `capacity` items whose producers and
// consumers all run on one strand (or a single-threaded io_context): the relay's inbox and the
// items of a local connection.
//
//   StrandQueue<Event> inbox{executor, 8};
//   co_await inbox.send(event);                     // waits while the queue is full
//   while (auto event = co_await inbox.recv()) ...  // ends after close() and drain
//
// sync::BoundedQueue's contract without its cost on the hot path: no mutex, and a send with room
// or a take() with an item completes at once instead of passing through the executor. A wait
// parks on a channel the queue keeps for its whole life; the wake of a parked waiter is its one
// post. Every attempt first checks the calling coroutine's cancellation state, so a cancelled
// wait takes (or queues) nothing and throws system_error(operation_aborted).
//
// recv() always passes once through the executor before its first attempt, so a receive that
// loses a `||` takes nothing even when both branches could complete at once. send() and take()
// complete at once when they can: do not race them in a `||` (a branch that completes during the
// group's launch completes although another one won).
//
// A consumer that also waits on something else takes with try_take() and learns of arrivals
// through notify_on_arrival().
//
// Thread safety: none. Every member must be called on the strand of `executor`; copies are
// handles to the same queue.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <utility>

#include "core/common/result.hpp"
#include "core/sync/bounded_queue.hpp"
#include "core/sync/closed.hpp"

namespace vuru::core::tunnel_ws {

namespace asio = boost::asio;

template <class T>
class StrandQueue {
 public:
  StrandQueue(const asio::any_io_executor& executor, std::size_t capacity)
      : state_{std::make_shared<State>(executor, std::max<std::size_t>(capacity, 1))} {}

  // Queues `item`, waiting while the queue is full; Closed (item dropped) once it is closed.
  asio::awaitable<Result<void, sync::Closed>> send(T item) const {
    const std::shared_ptr<State> state = state_;
    for (;;) {
      const auto cancellation = co_await asio::this_coro::cancellation_state;
      if (cancellation.cancelled() != asio::cancellation_type::none) throw_aborted();
      if (state->closed) co_return Result<void, sync::Closed>{sync::Closed{}};
      if (state->items.size() < state->capacity) {
        state->push(std::move(item));
        co_return Result<void, sync::Closed>{};
      }
      co_await park(state->room);
    }
  }

  // Queues `item` even when the queue is full; Closed (item dropped) once it is closed. For a
  // producer that cannot wait and holds its source back instead until notify_on_room() rings.
  Result<void, sync::Closed> push_over(T item) const {
    if (state_->closed) return Result<void, sync::Closed>{sync::Closed{}};
    state_->push(std::move(item));
    return {};
  }

  // Queues `item` without waiting; on failure the item is dropped.
  Result<void, sync::TrySendError> try_send(T item) const {
    if (state_->closed) return sync::TrySendError::closed;
    if (state_->items.size() >= state_->capacity) return sync::TrySendError::full;
    state_->push(std::move(item));
    return {};
  }

  // Takes the oldest item, waiting while the queue is empty; Closed once it is closed and drained.
  // Safe to lose in a `||`.
  asio::awaitable<Result<T, sync::Closed>> recv() const {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    co_return co_await take();
  }

  // As recv(), for a consumer that never races its receive: completes at once when an item is
  // there.
  asio::awaitable<Result<T, sync::Closed>> take() const {
    const std::shared_ptr<State> state = state_;
    for (;;) {
      const auto cancellation = co_await asio::this_coro::cancellation_state;
      if (cancellation.cancelled() != asio::cancellation_type::none) throw_aborted();
      if (!state->items.empty()) co_return Result<T, sync::Closed>{state->pop()};
      if (state->closed) co_return Result<T, sync::Closed>{sync::Closed{}};
      co_await park(state->arrival);
    }
  }

  // The oldest item without waiting.
  Result<T, sync::TryRecvError> try_take() const {
    if (!state_->items.empty()) return state_->pop();
    if (state_->closed) return sync::TryRecvError::closed;
    return sync::TryRecvError::empty;
  }

  // Runs `on_arrival` on every item queued (and on the close) from now on, for a consumer that
  // waits on more than this queue and polls it with try_take().
  void notify_on_arrival(std::function<void()> on_arrival) const { state_->on_arrival = std::move(on_arrival); }

  // Runs `on_room` whenever a take leaves the queue below its capacity, for a producer that
  // push_over()s and holds its source back while is_full().
  void notify_on_room(std::function<void()> on_room) const { state_->on_room = std::move(on_room); }

  // Stops accepting items and wakes every waiter. Closing twice is harmless.
  void close() const {
    if (state_->closed) return;
    state_->closed = true;
    wake_all(state_->room);
    wake_all(state_->arrival);
    if (state_->on_arrival) state_->on_arrival();
  }

  bool is_closed() const { return state_->closed; }
  bool is_full() const { return state_->items.size() >= state_->capacity; }
  std::size_t size() const { return state_->items.size(); }

 private:
  // Unbuffered: a ring reaches a coroutine parked at that moment, or nobody.
  using Bell = asio::experimental::channel<void(boost::system::error_code)>;

  struct State {
    State(const asio::any_io_executor& executor, std::size_t capacity)
        : capacity{capacity}, room{executor, 0}, arrival{executor, 0} {}

    void push(T&& item) {
      items.push_back(std::move(item));
      wake_all(arrival);
      if (on_arrival) on_arrival();
    }
    T pop() {
      T item = std::move(items.front());
      items.pop_front();
      wake_all(room);
      if (on_room && items.size() < capacity) on_room();
      return item;
    }

    const std::size_t capacity;
    std::deque<T> items;
    bool closed = false;
    Bell room;     // sends waiting for room
    Bell arrival;  // receives waiting for an item
    std::function<void()> on_arrival;
    std::function<void()> on_room;
  };

  static void wake_all(Bell& bell) {
    while (bell.try_send(boost::system::error_code{})) {
    }
  }

  [[noreturn]] static void throw_aborted() { throw boost::system::system_error{asio::error::operation_aborted}; }

  static asio::awaitable<void> park(Bell& bell) {
    auto [ec] = co_await bell.async_receive(asio::as_tuple(asio::use_awaitable));
    // A bell is never closed: its only error is a cancelled wait.
    if (ec) throw_aborted();
  }

  std::shared_ptr<State> state_;
};

}  // namespace vuru::core::tunnel_ws
