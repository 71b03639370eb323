#pragma once
// How the channels and tokens of this folder, and other areas' primitives built the same way (the
// gRPC stream bridge's write queue), park a coroutine until their state changes.
//
// Every primitive keeps its state behind a std::mutex and a WaitList of parked coroutines. A
// coroutine that finds nothing to do joins the list and waits on a Doorbell of its own: a one-slot
// concurrent channel bound to the coroutine's executor. A state change rings every bell on the
// list; ringing is thread-safe, never blocks and never resumes a coroutine inline (the channel
// posts the completion to the waiter's executor). Because a bell is an Asio I/O object, a parked
// coroutine counts as outstanding work (run() does not return while it waits) and is destroyed
// with its io_context, like one waiting on a socket. A bell rung once its io_context has begun to
// shut down does nothing.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace vuru::core::sync {

namespace asio = boost::asio;

namespace detail {
class Doorbell;

// Suspends the calling coroutine once, through its own executor.
asio::awaitable<void> resume_through_executor();

// Throws system_error(operation_aborted) when cancellation of the calling coroutine was requested.
asio::awaitable<void> throw_if_cancellation_requested();
}  // namespace detail

// The coroutines parked on one primitive. Guarded by the primitive's mutex: call every member
// with that mutex held.
class WaitList {
 public:
  void add(detail::Doorbell* bell);
  void remove(detail::Doorbell* bell) noexcept;
  // Wakes every parked coroutine; each resumes on its own executor and re-examines the state.
  void wake_all() noexcept;
  bool empty() const noexcept { return bells_.empty(); }

 private:
  std::vector<detail::Doorbell*> bells_;
};

// One coroutine's place on a WaitList for the length of one wait.
class Parking {
 public:
  Parking(std::mutex& mutex, WaitList& list) noexcept;
  ~Parking();  // leaves the list, taking the mutex, when still on it
  Parking(const Parking&) = delete;
  Parking& operator=(const Parking&) = delete;

  // Joins the list (once); a wake from here on is kept until wait() takes it. Mutex held.
  void join_locked(const asio::any_io_executor& ex);
  // Leaves the list. Mutex held.
  void leave_locked() noexcept;
  // Suspends until woken. A cancelled wait throws system_error(operation_aborted).
  asio::awaitable<void> wait();

 private:
  std::mutex& mutex_;
  WaitList& list_;
  std::unique_ptr<detail::Doorbell> bell_;
  bool joined_ = false;
};

// Waits until `attempt` produces a result and returns it. `attempt` runs with `mutex` held and
// returns std::optional<R>: a value ends the wait, nullopt parks the coroutine on `list` until the
// next wake. `mutex` and `list` must outlive the wait.
//
// Cancellation (a `||` whose other branch won, a cancellation slot, a destroyed coroutine) never
// loses what `attempt` would have taken: the coroutine always suspends before its first attempt,
// and after every resumption it checks for cancellation before attempting, so a successful attempt
// and the completion of this coroutine happen in one handler with no suspension between them.
template <class R, class Attempt>
asio::awaitable<R> wait_until(std::mutex& mutex, WaitList& list, Attempt attempt) {
  const auto ex = co_await asio::this_coro::executor;
  co_await detail::resume_through_executor();
  Parking parking{mutex, list};
  for (;;) {
    co_await detail::throw_if_cancellation_requested();
    {
      std::lock_guard lock{mutex};
      std::optional<R> result = attempt();
      if (result) {
        parking.leave_locked();
        co_return std::move(*result);
      }
      parking.join_locked(ex);
    }
    co_await parking.wait();
  }
}

}  // namespace vuru::core::sync
