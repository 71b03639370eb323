#pragma once
// ResourceMonitor: the background sampling of the process family's memory. Started once at
// setup; a stop ends the loop for good (a later start does nothing). Each sample is stored as the
// state's latest sample and published as the resource-usage event by the `publish` callback.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/common/result.hpp"
#include "core/sync/cancellation.hpp"
#include "desktop/app/blocking_pool.hpp"
#include "desktop/app/worker_runtime.hpp"
#include "desktop/app_state/app_services.hpp"

namespace vuru::desktop::resource_monitor {

inline constexpr int kVisibleIntervalSeconds = 10;
inline constexpr int kHiddenIntervalSeconds = 30;

inline constexpr std::string_view kSampleUnavailable = "暂时无法读取应用资源使用情况";
inline constexpr std::string_view kSampleTaskAborted = "应用资源采样任务异常终止";

class ResourceMonitor {
 public:
  using Sampler = std::function<core::Result<ResourceUsageSnapshot, std::string>()>;
  using Publisher = std::function<void(const ResourceUsageSnapshot&)>;
  // Whether the main window is visible; nothing when that cannot be told.
  using Visibility = std::function<std::optional<bool>()>;

  // The samples are taken on `pool`, which must outlive the monitor and its loop.
  ResourceMonitor(Sampler sample, Publisher publish, Visibility main_window_visible, BlockingPool& pool);

  // Spawns the sampling loop on `runtime` unless one was started before (also after a stop).
  // The loop holds the monitor weakly and ends when it is released. Never fails.
  static void start(const std::shared_ptr<ResourceMonitor>& monitor, WorkerRuntime& runtime);
  // Cancels the loop; the loop ends at its wait. Harmless twice or before start.
  void stop();

  // One sample now, taken on the blocking pool and published like the loop's. Fails with
  // kSampleUnavailable when the scan failed (its own text is dropped) or kSampleTaskAborted when
  // the scan threw; nothing is published then.
  boost::asio::awaitable<core::Result<ResourceUsageSnapshot, std::string>> refresh();

  // The wait before the next sample: 10 s while the main window is visible, else 30 s.
  int next_interval_seconds() const;

  // Started and not stopped.
  bool is_running() const;

 private:
  static boost::asio::awaitable<void> sampling_loop(std::weak_ptr<ResourceMonitor> monitor,
                                                    core::sync::CancellationToken token);

  Sampler sample_;
  Publisher publish_;
  Visibility visible_;
  BlockingPool& pool_;
  mutable std::mutex task_mutex_;
  std::optional<core::sync::CancellationToken> cancel_;
  bool started_ = false;  // the loop was spawned once; it stays set after a stop
};

// The monitor of the desktop program: samples this process's family under /proc on the services'
// blocking pool, keeps each sample in their resource_usage slot and publishes it on their event
// channel. The pool must outlive the monitor.
std::shared_ptr<ResourceMonitor> make_process_monitor(const AppServices& services,
                                                      ResourceMonitor::Visibility main_window_visible);

}  // namespace vuru::desktop::resource_monitor
