#pragma once
// StopNotice: a worker's stop as an event of its session's inbox. The task it starts beside the
// session's loop waits for the worker's token and then tells the loop, through the inbox, like
// any other source; the loop takes StopRequested in its turn and ends itself. Nothing on the
// loop's path is cancelled for a stop.
//
//   sync::StopNotice stop;
//   stop.start(executor, worker_token, [inbox]() -> asio::awaitable<void> {
//     (void)inbox.push(Event{sync::StopRequested{}});
//     co_return;
//   });
//   ...                         // the loop runs, and ends on StopRequested
//   co_await stop.close();      // the task has ended; a stop that comes later tells nobody
//
// `tell` is kept in the task's frame while it runs. Use from the session's strand.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include <utility>

#include "core/sync/cancellation.hpp"
#include "core/sync/task_end.hpp"

namespace vuru::core::sync {

// The event a StopNotice's `tell` puts into the inbox.
struct StopRequested {};

class StopNotice {
 public:
  // Starts the task on `executor`: once `worker` fires, and unless close() came first, it awaits
  // `tell()`. At most once per StopNotice.
  template <class Executor, class Tell>
  void start(const Executor& executor, const CancellationToken& worker, Tell tell) {
    session_end_ = worker.child_token();
    end_.spawn(executor, tell_once_stopped(worker, session_end_, std::move(tell)), never_.slot());
  }

  // Ends the task and waits until it has ended. Must be awaited only after start().
  boost::asio::awaitable<void> close() {
    session_end_.cancel();
    co_await end_.wait();
  }

 private:
  // `session` is a child of `worker`: it fires with the worker's stop and at the session's end.
  template <class Tell>
  static boost::asio::awaitable<void> tell_once_stopped(CancellationToken worker, CancellationToken session, Tell tell) {
    co_await session.cancelled();
    if (worker.is_cancelled()) co_await tell();
  }

  CancellationToken session_end_;
  boost::asio::cancellation_signal never_;  // never emitted: the task ends with session_end_
  TaskEnd end_;
};

}  // namespace vuru::core::sync
