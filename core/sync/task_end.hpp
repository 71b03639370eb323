#pragma once
// TaskEnd: the end of one spawned task, awaited by whoever spawned it.
//
//   TaskEnd stop_end;
//   stop_end.spawn(executor, stop_on(token, session_end), no_cancel.slot());
//   ...                                  // the session runs
//   session_end.cancel();                // the task is asked to end
//   co_await stop_end.wait();            // and has ended, however it ended
//
// For a helper task a session starts beside its loop and must see finished before the session
// returns: a forwarder or a stop task that refers to the session's state.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>

#include <exception>
#include <utility>

#include "core/sync/bounded_queue.hpp"

namespace vuru::core::sync {

class TaskEnd {
 public:
  TaskEnd() : done_{1} {}

  // Spawns `task` on `executor` with `slot` as its cancellation slot. At most one task per TaskEnd.
  template <class Executor, class Task>
  void spawn(const Executor& executor, Task task, boost::asio::cancellation_slot slot) {
    boost::asio::co_spawn(executor, std::move(task),
                          boost::asio::bind_cancellation_slot(
                              slot, [done = done_](const std::exception_ptr&) { (void)done.try_send(true); }));
  }

  // Completes once the spawned task has ended, by returning, throwing or being cancelled; never
  // throws. Must be awaited only after spawn().
  boost::asio::awaitable<void> wait() const { (void)co_await done_.recv(); }

 private:
  BoundedQueue<bool> done_;
};

}  // namespace vuru::core::sync
