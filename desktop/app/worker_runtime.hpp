#pragma once
// The asynchronous runtime of the desktop program: one io_context served by a pool of worker
// threads. Every asynchronous command body, the event forwarder and the background tasks run on
// it. GTK code never runs here, and nothing here touches GTK: work crosses between the two loops
// only by posting (AppHandle).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vuru::desktop {

namespace asio = boost::asio;

class WorkerRuntime {
 public:
  // Starts `threads` worker threads. With 0 the owner runs context() itself (tests drive it).
  explicit WorkerRuntime(std::size_t threads);
  ~WorkerRuntime();
  WorkerRuntime(const WorkerRuntime&) = delete;
  WorkerRuntime& operator=(const WorkerRuntime&) = delete;

  asio::any_io_executor executor() { return io_.get_executor(); }
  asio::io_context& context() { return io_; }

  // Starts `task` detached: nobody waits for it. An exception that escapes it is logged and
  // dropped, so one failing task never ends the runtime.
  void spawn(asio::awaitable<void> task);
  // The same on `executor` (a strand of this runtime).
  void spawn(asio::any_io_executor executor, asio::awaitable<void> task);

  // The strand that the receivers of the application's event channel share (the forwarder to the
  // pages, the tray's and the state's coordinators): a published event then wakes one worker
  // thread for all of them, not one each, and they stay in publication order among themselves.
  asio::any_io_executor event_executor() const { return event_strand_; }

  // Stops the pool and joins its threads; tasks still waiting stay parked, never to run again.
  // Idempotent.
  void stop();

  // Stops, then destroys the tasks still parked and releases the owners kept for them; the
  // context's services stay until destruction. An owner calls it while everything those tasks
  // use still exists (the destructor does it too, last). Idempotent.
  void shutdown();

  // Holds `owner` until the runtime is destroyed: released after the tasks it drops and before
  // the context's services. A parked task's destruction may release the last reference to an
  // object whose channels other parked tasks wait on; destroyed there, that object would wake
  // tasks of a context half torn down. Its strands, timers and channels need those services.
  void keep_until_destroyed(std::shared_ptr<const void> owner);

  // Worker threads for this machine: the hardware threads, at least 2.
  static std::size_t default_thread_count();

 private:
  // An io_context whose handlers can be dropped while its services stay.
  struct Context : asio::io_context {
    using asio::execution_context::shutdown;
  };

  std::mutex kept_mutex_;
  std::vector<std::shared_ptr<const void>> kept_;
  Context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
  asio::any_io_executor event_strand_;
};

}  // namespace vuru::desktop
