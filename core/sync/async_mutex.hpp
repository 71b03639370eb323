#pragma once
// AsyncMutex: a lock over nothing whose holder may await while holding it (the session
// transition lock, the keyring's device-access lock). Waiters take it in no guaranteed order; a
// waiting coroutine never blocks its thread.
//
//   auto held = co_await transitions.lock();   // released when `held` goes
//
// Thread safety: any task on any executor may lock; the guard may be released on any thread.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <utility>

#include "core/sync/bounded_queue.hpp"

namespace vuru::core::sync {

class AsyncMutex {
 public:
  // Holds the lock until destroyed; moving hands the lock on.
  class Guard {
   public:
    explicit Guard(BoundedQueue<int> slot) : slot_{std::move(slot)} {}
    Guard(Guard&& other) noexcept : slot_{other.slot_}, held_{std::exchange(other.held_, false)} {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (held_) (void)slot_.try_recv();
    }

   private:
    BoundedQueue<int> slot_;
    bool held_ = true;
  };

  // Waits until the lock is free and takes it.
  boost::asio::awaitable<Guard> lock();

  // Takes the lock when it is free at once; nothing when it is held.
  std::optional<Guard> try_lock() {
    if (!slot_.try_send(0)) return std::nullopt;
    return std::optional<Guard>{std::in_place, slot_};
  }

 private:
  BoundedQueue<int> slot_{1};
};

}  // namespace vuru::core::sync
