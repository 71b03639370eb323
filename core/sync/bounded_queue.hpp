#pragma once
// BoundedQueue<T>: a first-in first-out queue with room for `capacity` items, for any number of
// producers and consumers.
//
//   BoundedQueue<Job> jobs{64};
//   co_await jobs.send(job);          // waits while the queue is full
//   while (auto job = co_await jobs.recv()) run(*job);   // ends after close() and drain
//
// close() wakes every waiting producer and consumer. Items already queued can still be received;
// after them consumers get Closed. Producers get Closed from then on, and the item they offered
// is dropped.
//
// Built on a mutex, a deque and the folder's wait lists rather than on Asio's concurrent_channel:
// that channel moves an item into the completion handler before the handler runs, so a receive
// that loses a `||` race after that point loses the item. Here a consumer takes an item only as
// its receive completes, and a producer's item enters the queue only as its send completes; a
// cancelled wait takes nothing and sends nothing. For `||` to be lossless both branches must run
// on one thread or strand, as Asio's cancellation requires anyway. Producers and consumers waiting
// at the same time are woken together and retry in no particular order.
//
// Thread safety: all members may be called from any thread. Copies of a BoundedQueue are handles
// to the same queue. A waiting send or recv resumes on the executor of the coroutine that awaits
// it; a cancelled one throws system_error(operation_aborted), as Asio's own operations do. Both
// always pass once through the executor, even when they could complete at once.

#include "core/common/result.hpp"
#include "core/sync/closed.hpp"
#include "core/sync/wait_list.hpp"

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vuru::core::sync {

enum class TrySendError {
  full,    // the queue holds `capacity` items; nothing was queued
  closed,  // the queue was closed; nothing was queued
};

enum class TryRecvError {
  empty,   // the queue is open and holds nothing
  closed,  // the queue was closed and everything queued has been received
};

template <class T>
class BoundedQueue {
 public:
  // A new open queue with room for `capacity` items (at least 1).
  explicit BoundedQueue(std::size_t capacity)
      : state_{std::make_shared<State>(std::max<std::size_t>(capacity, 1))} {
    assert(capacity > 0);
  }

  // Queues `item`, waiting while the queue is full; Closed (item dropped) once it is closed.
  boost::asio::awaitable<Result<void, Closed>> send(T item) const {
    const std::shared_ptr<State> state = state_;
    co_return co_await wait_until<Result<void, Closed>>(
        state->mutex, state->producers,
        [&state, &item]() -> std::optional<Result<void, Closed>> {
          if (state->closed) return Result<void, Closed>{Closed{}};
          if (state->items.size() >= state->capacity) return std::nullopt;
          state->push_locked(std::move(item));
          return Result<void, Closed>{};
        });
  }

  // Queues `item` without waiting; on failure the item is dropped.
  Result<void, TrySendError> try_send(T item) const {
    std::lock_guard lock{state_->mutex};
    if (state_->closed) return TrySendError::closed;
    if (state_->items.size() >= state_->capacity) return TrySendError::full;
    state_->push_locked(std::move(item));
    return {};
  }

  // Queues `item` (moving from it) when the queue is open and has room, without waiting or
  // passing through an executor; otherwise leaves `item` as it was, so the caller can still
  // send() it.
  Result<void, TrySendError> offer(T& item) const {
    std::lock_guard lock{state_->mutex};
    if (state_->closed) return TrySendError::closed;
    if (state_->items.size() >= state_->capacity) return TrySendError::full;
    state_->push_locked(std::move(item));
    return {};
  }

  // Takes the oldest item, waiting while the queue is empty; Closed once it is closed and drained.
  boost::asio::awaitable<Result<T, Closed>> recv() const {
    const std::shared_ptr<State> state = state_;
    co_return co_await wait_until<Result<T, Closed>>(
        state->mutex, state->consumers, [&state]() -> std::optional<Result<T, Closed>> {
          if (!state->items.empty()) return Result<T, Closed>{state->pop_locked()};
          if (state->closed) return Result<T, Closed>{Closed{}};
          return std::nullopt;
        });
  }

  // Takes the oldest item without waiting.
  Result<T, TryRecvError> try_recv() const {
    std::lock_guard lock{state_->mutex};
    if (!state_->items.empty()) return state_->pop_locked();
    if (state_->closed) return TryRecvError::closed;
    return TryRecvError::empty;
  }

  // Stops accepting items and wakes every waiter. Closing twice is harmless.
  void close() const {
    std::lock_guard lock{state_->mutex};
    if (state_->closed) return;
    state_->closed = true;
    state_->producers.wake_all();
    state_->consumers.wake_all();
  }

  bool is_closed() const {
    std::lock_guard lock{state_->mutex};
    return state_->closed;
  }

  std::size_t size() const {
    std::lock_guard lock{state_->mutex};
    return state_->items.size();
  }

  std::size_t capacity() const { return state_->capacity; }

 private:
  struct State {
    explicit State(std::size_t capacity) : capacity{capacity} {}

    void push_locked(T&& item) {
      items.push_back(std::move(item));
      consumers.wake_all();
    }
    T pop_locked() {
      T item = std::move(items.front());
      items.pop_front();
      producers.wake_all();
      return item;
    }

    std::mutex mutex;
    const std::size_t capacity;
    std::deque<T> items;
    bool closed = false;
    WaitList producers;  // sends waiting for room
    WaitList consumers;  // receives waiting for an item
  };

  std::shared_ptr<State> state_;
};

}  // namespace vuru::core::sync
