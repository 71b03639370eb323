#include "desktop/app/worker_runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include <exception>
#include <string>

#include "core/common/thread_name.hpp"
#include "core/log/log.hpp"

namespace vuru::desktop {

WorkerRuntime::WorkerRuntime(std::size_t threads)
    : work_{asio::make_work_guard(io_)}, event_strand_{asio::make_strand(io_)} {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this, name = core::indexed_thread_name("vuru-io", i)] {
      core::name_this_thread(name);
      io_.run();
    });
  }
}

WorkerRuntime::~WorkerRuntime() {
  // The context with its services goes after the tasks and the owners kept for them.
  shutdown();
}

void WorkerRuntime::shutdown() {
  stop();
  // Every parked task first (the services stay; a later shutdown, in the context's destructor
  // too, finds nothing left), then the owners kept for them.
  io_.shutdown();
  std::vector<std::shared_ptr<const void>> kept;
  {
    std::lock_guard lock{kept_mutex_};
    kept.swap(kept_);
  }
  kept.clear();
}

void WorkerRuntime::spawn(asio::awaitable<void> task) { spawn(io_.get_executor(), std::move(task)); }

void WorkerRuntime::spawn(asio::any_io_executor executor, asio::awaitable<void> task) {
  asio::co_spawn(executor, std::move(task), [](std::exception_ptr error) {
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      core::log::error(core::log::kDesktopTarget, "后台任务异常结束", {{"error", e.what()}});
    } catch (...) {
      core::log::error(core::log::kDesktopTarget, "后台任务异常结束", {{"error", "unknown"}});
    }
  });
}

void WorkerRuntime::stop() {
  work_.reset();
  io_.stop();
  for (std::thread& t : threads_) {
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  }
  threads_.clear();
}

void WorkerRuntime::keep_until_destroyed(std::shared_ptr<const void> owner) {
  if (!owner) return;
  std::lock_guard lock{kept_mutex_};
  kept_.push_back(std::move(owner));
}

std::size_t WorkerRuntime::default_thread_count() {
  const unsigned n = std::thread::hardware_concurrency();
  return n < 2 ? 2 : n;
}

}  // namespace vuru::desktop
