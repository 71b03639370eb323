#pragma once
// Mailbox<T>: a first-in first-out queue with one consumer, filled by producers on any thread that
// must never wait, such as a completion-queue thread handing the Asio side what it read.
//
//   Mailbox<Event> inbox;                      // the consumer's end
//   auto post = inbox.sender();                // copies go to the producers
//   post.push(event);                          // from any thread: never waits, never runs the consumer
//   while (auto event = co_await inbox.recv()) handle(*event);   // ends after close() and drain
//
// Unbounded: producers bound what they push themselves (a stream's read-ahead, one answer per
// request). A push wakes a parked consumer with one post to its executor, on one bell the consumer
// keeps for its whole life (made on the executor of its first wait; every wait must use that
// executor). Destroying the consumer's end closes the mailbox, and a producer that outlives it (on
// another thread, after the consumer's io_context is gone) touches only the queue, never the bell.
//
// A consumer that also takes from a source of its own waits with wait_ready() (which takes
// nothing) and has that source call Sender::nudge() on every arrival.
//
// recv() takes an item at once when one is there: do not race it in a `||` whose other branch
// may complete during the group's launch. A wait cancelled while parked takes nothing and throws
// system_error(operation_aborted); so does one that resumes after its cancellation was requested.
//
// Thread safety: Sender::push() and close() from any thread; recv() and try_recv() from one
// consumer at a time, on the consumer's executor.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/common/result.hpp"
#include "core/sync/bounded_queue.hpp"
#include "core/sync/closed.hpp"
#include "core/sync/detail/doorbell.hpp"

namespace vuru::core::sync {

template <class T>
class Mailbox {
  // The queued items, oldest first, in a ring that keeps its room once grown: in a steady flow a
  // push allocates nothing, where a deque would take and free a block every few items.
  class Ring {
   public:
    bool empty() const noexcept { return count_ == 0; }
    void push_back(T item) {
      if (count_ == slots_.size()) grow();
      slots_[(head_ + count_) % slots_.size()].emplace(std::move(item));
      ++count_;
    }
    T pop_front() {
      std::optional<T>& slot = slots_[head_];
      T item = std::move(*slot);
      slot.reset();
      head_ = (head_ + 1) % slots_.size();
      --count_;
      return item;
    }

   private:
    void grow() {
      std::vector<std::optional<T>> grown(std::max<std::size_t>(4, slots_.size() * 2));
      for (std::size_t i = 0; i < count_; ++i) grown[i] = std::move(slots_[(head_ + i) % slots_.size()]);
      slots_ = std::move(grown);
      head_ = 0;
    }

    std::vector<std::optional<T>> slots_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
  };

  struct State {
    std::mutex mutex;
    Ring items;
    bool is_closed = false;
    bool is_waiting = false;                // the consumer is parked, or about to park, on `bell`
    detail::Doorbell* bell = nullptr;       // the consumer's, while it lives
  };

 public:
  // A producer's handle; copies share the mailbox.
  class Sender {
   public:
    // Queues `item`; false (item dropped) once the mailbox is closed.
    bool push(T item) const {
      std::lock_guard lock{state_->mutex};
      if (state_->is_closed) return false;
      state_->items.push_back(std::move(item));
      ring_locked(*state_);
      return true;
    }

    // Wakes the consumer if it waits in wait_ready(), without an item: for a consumer that also
    // takes from a source of its own on its executor, which nudges it on every arrival.
    void nudge() const {
      std::lock_guard lock{state_->mutex};
      ring_locked(*state_);
    }

    // Stops accepting items and wakes the consumer; items already queued can still be taken.
    void close() const { close_state(*state_); }

   private:
    friend class Mailbox;
    explicit Sender(std::shared_ptr<State> state) : state_{std::move(state)} {}
    std::shared_ptr<State> state_;
  };

  Mailbox() : state_{std::make_shared<State>()} {}
  Mailbox(Mailbox&&) noexcept = default;
  Mailbox& operator=(Mailbox&&) = delete;
  Mailbox(const Mailbox&) = delete;
  Mailbox& operator=(const Mailbox&) = delete;
  ~Mailbox() {
    if (!state_) return;
    std::lock_guard lock{state_->mutex};
    state_->is_closed = true;
    state_->bell = nullptr;
  }

  Sender sender() const { return Sender{state_}; }
  void close() const { close_state(*state_); }

  // The oldest item without waiting.
  Result<T, TryRecvError> try_recv() const {
    std::lock_guard lock{state_->mutex};
    if (!state_->items.empty()) return pop_locked();
    if (state_->is_closed) return TryRecvError::closed;
    return TryRecvError::empty;
  }

  // The oldest item, waiting while there is none; Closed once the mailbox is closed and drained.
  boost::asio::awaitable<Result<T, Closed>> recv() {
    for (;;) {
      {
        std::lock_guard lock{state_->mutex};
        if (!state_->items.empty()) co_return Result<T, Closed>{pop_locked()};
        if (state_->is_closed) co_return Result<T, Closed>{Closed{}};
      }
      co_await park();
    }
  }

  // Returns once an item is there, the mailbox is closed or a producer nudged: at once when one
  // of them holds, and now and then without any. Takes nothing.
  boost::asio::awaitable<void> wait_ready() {
    {
      std::lock_guard lock{state_->mutex};
      if (!state_->items.empty() || state_->is_closed) co_return;
    }
    co_await park();
  }

 private:
  // Rung under the mutex: the consumer's end unregisters its bell under it before it goes.
  static void ring_locked(State& state) {
    if (!state.is_waiting || state.bell == nullptr) return;
    state.is_waiting = false;
    detail::ring(*state.bell);
  }

  static void close_state(State& state) {
    std::lock_guard lock{state.mutex};
    if (state.is_closed) return;
    state.is_closed = true;
    ring_locked(state);
  }

  // Waits for the next ring, unless an item or the close came meanwhile.
  boost::asio::awaitable<void> park() {
    namespace asio = boost::asio;
    detail::Doorbell* bell = nullptr;
    {
      std::lock_guard lock{state_->mutex};
      if (!state_->items.empty() || state_->is_closed) co_return;
      state_->is_waiting = true;
      bell = state_->bell;
    }
    if (bell == nullptr) {
      const auto executor = co_await asio::this_coro::executor;
      bell_ = detail::make_doorbell(executor);
      std::lock_guard lock{state_->mutex};
      state_->bell = bell = bell_.get();
      // A push that came before the bell was there found nobody to ring.
      if (!state_->items.empty() || state_->is_closed) co_return;
    }
    co_await detail::wait(*bell);
    // Woken, but cancelled meanwhile: nothing is taken, so a `||` that lost loses nothing.
    const auto cancellation = co_await asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != asio::cancellation_type::none) {
      throw boost::system::system_error{asio::error::operation_aborted};
    }
  }

  T pop_locked() const { return state_->items.pop_front(); }

  std::shared_ptr<State> state_;
  detail::DoorbellPtr bell_;  // after state_: unregistered in ~Mailbox before it goes
};

}  // namespace vuru::core::sync
