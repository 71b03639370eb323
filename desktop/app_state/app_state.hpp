#pragma once
// AppState: the managed application state that every command, task and handler reaches through
// the application handle. This holds what the shell itself needs: the event channel, the
// settings store, the latest resource sample and the exiting flag; the services of the other
// subsystems join it as they are built.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/error/core_error.hpp"
#include "core/sync/poisonable.hpp"
#include "desktop/events/app_event.hpp"
#include "desktop/settings/settings_store.hpp"

namespace vuru::desktop {

// One memory sample of the process family. All zeros with `complete` false stands for "none yet".
struct ResourceUsageSnapshot {
  std::uint64_t desktop_working_set_bytes = 0;
  std::uint64_t renderer_working_set_bytes = 0;
  std::uint64_t other_child_working_set_bytes = 0;
  std::uint64_t total_working_set_bytes = 0;
  std::uint64_t renderer_process_count = 0;
  bool complete = false;
  std::uint64_t sampled_at_ms = 0;

  boost::json::object to_json() const;
};

class AppState {
 public:
  // Builds the state: loads the settings (failing when no data folder is known) and opens the
  // event channel.
  static core::CoreResult<std::shared_ptr<AppState>> create();
  // The same with a given settings store (tests).
  explicit AppState(std::shared_ptr<settings::SettingsStore> settings);

  // The one sender of the event channel; it lives as long as the state, so the channel closes
  // only when the state is gone.
  const events::EventSender& events() const noexcept { return events_; }
  void publish(events::AppEvent event) const { events_.send(std::move(event)); }

  settings::SettingsStore& settings() const noexcept { return *settings_; }

  // The resource monitor's latest sample; the zero snapshot before the first one or while its lock
  // is poisoned.
  ResourceUsageSnapshot latest_resource_usage() const;
  void set_latest_resource_usage(const ResourceUsageSnapshot& sample);

  // Set once the application begins to quit; never cleared. Read without a lock.
  bool is_exiting() const noexcept { return exiting_.load(std::memory_order_acquire); }
  // Sets the flag; returns whether it was already set.
  bool begin_exit() noexcept { return exiting_.exchange(true, std::memory_order_acq_rel); }

 private:
  events::EventSender events_{events::kEventChannelCapacity};
  std::shared_ptr<settings::SettingsStore> settings_;
  core::sync::PoisonableRw<std::optional<ResourceUsageSnapshot>> latest_resource_usage_;
  std::atomic<bool> exiting_{false};
};

}  // namespace vuru::desktop
