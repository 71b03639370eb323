/*
 * Grants the gate by handing it over: whoever grants updates readers_ or writer_ under mutex_ on
 * the waiter's behalf, so a coroutine resumed by its wake item already holds its side. Releases
 * and abandoned waits both end in grant_locked, which admits from the front of queue_.
 */
#include "core/sync/async_rw_gate.hpp"

namespace vuru::core::sync {

// The coroutines are compiled here once: GCC emits an inline coroutine in every translation unit
// that sees it.
boost::asio::awaitable<AsyncRwGate::Guard> AsyncRwGate::lock_shared() { co_return co_await acquire(false); }
boost::asio::awaitable<AsyncRwGate::Guard> AsyncRwGate::lock() { co_return co_await acquire(true); }

boost::asio::awaitable<AsyncRwGate::Guard> AsyncRwGate::acquire(bool exclusive) {
  std::shared_ptr<Waiter> waiter;
  {
    std::lock_guard held{mutex_};
    if (queue_.empty() && !writer_ && (!exclusive || readers_ == 0)) {
      if (exclusive) {
        writer_ = true;
      } else {
        ++readers_;
      }
      co_return Guard{this, exclusive};
    }
    waiter = std::make_shared<Waiter>();
    waiter->exclusive = exclusive;
    queue_.push_back(waiter);
  }
  try {
    (void)co_await waiter->wake.recv();
  } catch (...) {
    abandon(waiter);
    throw;
  }
  co_return Guard{this, exclusive};
}

void AsyncRwGate::abandon(const std::shared_ptr<Waiter>& waiter) {
  std::lock_guard held{mutex_};
  // The grant came before the cancellation took effect: the waiter is already counted and off the
  // queue, so its side must be released.
  if (waiter->granted) {
    release_locked(waiter->exclusive);
    return;
  }
  std::erase(queue_, waiter);
  // Removing a waiting writer can unblock those behind it: with one reader holding and a writer
  // then two readers queued, readers_ goes from 1 to 3.
  grant_locked();
}

void AsyncRwGate::release(bool exclusive) {
  std::lock_guard held{mutex_};
  release_locked(exclusive);
}

void AsyncRwGate::release_locked(bool exclusive) {
  if (exclusive) {
    writer_ = false;
  } else {
    --readers_;
  }
  grant_locked();
}

void AsyncRwGate::grant_locked() {
  while (!queue_.empty() && !writer_) {
    auto& head = queue_.front();
    if (head->exclusive) {
      if (readers_ > 0) return;
      writer_ = true;
    } else {
      ++readers_;
    }
    head->granted = true;
    (void)head->wake.try_send(0);
    queue_.pop_front();
  }
}

}  // namespace vuru::core::sync
