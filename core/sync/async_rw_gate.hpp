#pragma once
// AsyncRwGate: an asynchronous reader-writer lock taken strictly in arrival order. Any number of
// shared holders run together; an exclusive holder runs alone. A waiting exclusive holder blocks
// every shared one that arrives after it, so a stream of readers cannot starve a writer.
//
//   auto reading = co_await gate.lock_shared();   // released when `reading` goes
//   auto moving = co_await gate.lock();           // waits for earlier holders to finish
//
// A wait that is cancelled leaves the queue (or gives back what it was granted meanwhile) and
// throws, as Asio's operations do. Thread safety: any task on any executor may lock; a guard may
// be released on any thread. The gate must outlive its guards.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/sync/bounded_queue.hpp"

namespace vuru::core::sync {

class AsyncRwGate {
 public:
  class Guard {
   public:
    Guard(AsyncRwGate* gate, bool exclusive) : gate_(gate), exclusive_(exclusive) {}
    Guard(Guard&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)), exclusive_(other.exclusive_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (gate_ != nullptr) gate_->release(exclusive_);
    }
    bool exclusive() const noexcept { return exclusive_; }

   private:
    AsyncRwGate* gate_;
    bool exclusive_;
  };

  AsyncRwGate() = default;
  AsyncRwGate(const AsyncRwGate&) = delete;
  AsyncRwGate& operator=(const AsyncRwGate&) = delete;

  boost::asio::awaitable<Guard> lock_shared();
  boost::asio::awaitable<Guard> lock();

  // Takes the side at once when nobody holds or waits against it; nothing otherwise.
  std::optional<Guard> try_lock_shared() {
    std::lock_guard held{mutex_};
    if (writer_ || !queue_.empty()) return std::nullopt;
    ++readers_;
    return std::optional<Guard>{std::in_place, this, false};
  }
  std::optional<Guard> try_lock() {
    std::lock_guard held{mutex_};
    if (writer_ || readers_ > 0 || !queue_.empty()) return std::nullopt;
    writer_ = true;
    return std::optional<Guard>{std::in_place, this, true};
  }

  // For tests and diagnostics: holders and waiters now.
  std::size_t shared_holders() const {
    std::lock_guard held{mutex_};
    return readers_;
  }
  bool exclusively_held() const {
    std::lock_guard held{mutex_};
    return writer_;
  }
  std::size_t waiting() const {
    std::lock_guard held{mutex_};
    return queue_.size();
  }

 private:
  struct Waiter {
    bool exclusive = false;
    bool granted = false;
    BoundedQueue<int> wake{1};
  };

  boost::asio::awaitable<Guard> acquire(bool exclusive);

  void abandon(const std::shared_ptr<Waiter>& waiter);
  void release(bool exclusive);
  void release_locked(bool exclusive);
  // Grants the head of the queue, and every shared waiter right behind a granted shared one.
  void grant_locked();

  mutable std::mutex mutex_;
  std::size_t readers_ = 0;
  bool writer_ = false;
  std::deque<std::shared_ptr<Waiter>> queue_;
};

}  // namespace vuru::core::sync
