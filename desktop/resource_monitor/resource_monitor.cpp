/*
 * Samples the memory of a process family on a blocking pool, either periodically in a detached
 * coroutine or once on request, and hands each successful sample to a publisher callback. The
 * loop's lifetime hangs on a cancellation token and a weak reference to the monitor. The mutex
 * guards only the started flag and the token; sampling and publishing run without it.
 */
#include "desktop/resource_monitor/resource_monitor.hpp"

#include <unistd.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>

#include "core/log/log.hpp"
#include "desktop/app/blocking_pool.hpp"
#include "desktop/resource_monitor/process_memory.hpp"

namespace vuru::desktop::resource_monitor {

ResourceMonitor::ResourceMonitor(Sampler sample, Publisher publish, Visibility main_window_visible, BlockingPool& pool)
    : sample_{std::move(sample)}, publish_{std::move(publish)}, visible_{std::move(main_window_visible)}, pool_{pool} {}

// The monitor keeps the parent token and the loop gets a child of it, so stop() can end the loop
// without a handle to the coroutine. Since started_ is never reset, a second call returns before
// spawning another loop.
void ResourceMonitor::start(const std::shared_ptr<ResourceMonitor>& monitor, WorkerRuntime& runtime) {
  std::lock_guard lock{monitor->task_mutex_};
  if (monitor->started_) return;
  core::sync::CancellationToken token;
  monitor->cancel_ = token;
  monitor->started_ = true;
  runtime.spawn(sampling_loop(monitor, token.child_token()));
}

void ResourceMonitor::stop() {
  std::optional<core::sync::CancellationToken> token;
  {
    std::lock_guard lock{task_mutex_};
    // Swapping empties cancel_, so a second stop finds no token and is_running() turns false at
    // once, even if a sample is still under way. The cancel itself follows after the lock is
    // released.
    token.swap(cancel_);
  }
  if (token) token->cancel();
}

bool ResourceMonitor::is_running() const {
  std::lock_guard lock{task_mutex_};
  return started_ && cancel_.has_value();
}

// The coroutine uses members after its suspension, so the caller must keep the monitor alive until
// it completes.
boost::asio::awaitable<core::Result<ResourceUsageSnapshot, std::string>> ResourceMonitor::refresh() {
  auto sampler = sample_;
  auto outcome = co_await pool_.run<core::Result<ResourceUsageSnapshot, std::string>>([sampler] { return sampler(); });
  // Two layers of failure: the outer result tells whether the pool job finished, the inner one
  // whether the scan succeeded.
  if (!outcome) co_return std::string(kSampleTaskAborted);
  if (!*outcome) co_return std::string(kSampleUnavailable);
  publish_(**outcome);
  co_return **outcome;
}

int ResourceMonitor::next_interval_seconds() const {
  // An empty callback and an unknown visibility both count as hidden, giving the 30 s wait.
  const std::optional<bool> visible = visible_ ? visible_() : std::nullopt;
  return visible.value_or(false) ? kVisibleIntervalSeconds : kHiddenIntervalSeconds;
}

boost::asio::awaitable<void> ResourceMonitor::sampling_loop(std::weak_ptr<ResourceMonitor> weak,
                                                            core::sync::CancellationToken token) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer{co_await boost::asio::this_coro::executor};
  while (!token.is_cancelled()) {
    // This strong reference lasts through the whole pass, wait included; a monitor released
    // elsewhere is noticed when the next pass fails to lock it.
    auto monitor = weak.lock();
    if (!monitor) co_return;
    // The scan walks the whole process table: it never runs on a worker thread.
    auto sampler = monitor->sample_;
    auto outcome =
        co_await monitor->pool_.run<core::Result<ResourceUsageSnapshot, std::string>>([sampler] { return sampler(); });
    // A failed sample is skipped without ending the loop, so the last published one stays current.
    if (outcome && *outcome) monitor->publish_(**outcome);
    // Visibility is read once per pass: a window shown during a 30 s wait does not shorten that
    // wait.
    timer.expires_after(std::chrono::seconds(monitor->next_interval_seconds()));
    // Whichever side finishes first cancels the other, so a stop need not sit out the interval.
    co_await (token.cancelled() || timer.async_wait(boost::asio::use_awaitable));
  }
}

std::shared_ptr<ResourceMonitor> make_process_monitor(const AppServices& services,
                                                      ResourceMonitor::Visibility main_window_visible) {
  return std::make_shared<ResourceMonitor>(
      [] { return sample_process_family(::getpid()); },
      [latest = services.resource_usage, sender = services.events](const ResourceUsageSnapshot& sample) {
        // Stored before the event goes out, so a receiver that reads the slot on the event does
        // not find an older sample.
        latest->set(sample);
        core::log::debug(core::log::kDesktopTarget, "资源占用已采样",
                         {{"renderer_process_count", std::to_string(sample.renderer_process_count)},
                          {"complete", sample.complete ? "true" : "false"}});
        sender.send(events::AppEvent::of(events::EventKind::resource_usage, sample.to_json()));
      },
      std::move(main_window_visible), *services.blocking_pool);
}

}  // namespace vuru::desktop::resource_monitor
