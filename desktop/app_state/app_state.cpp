#include "desktop/app_state/app_state.hpp"

namespace vuru::desktop {

boost::json::object ResourceUsageSnapshot::to_json() const {
  boost::json::object o;
  o["desktop_working_set_bytes"] = desktop_working_set_bytes;
  o["renderer_working_set_bytes"] = renderer_working_set_bytes;
  o["other_child_working_set_bytes"] = other_child_working_set_bytes;
  o["total_working_set_bytes"] = total_working_set_bytes;
  o["renderer_process_count"] = renderer_process_count;
  o["complete"] = complete;
  o["sampled_at_ms"] = sampled_at_ms;
  return o;
}

core::CoreResult<std::shared_ptr<AppState>> AppState::create() {
  VURU_TRY(store, settings::SettingsStore::load());
  return std::make_shared<AppState>(std::move(store));
}

AppState::AppState(std::shared_ptr<settings::SettingsStore> settings) : settings_{std::move(settings)} {}

ResourceUsageSnapshot AppState::latest_resource_usage() const {
  return latest_resource_usage_.read_or(std::nullopt).value_or(ResourceUsageSnapshot{});
}

void AppState::set_latest_resource_usage(const ResourceUsageSnapshot& sample) {
  latest_resource_usage_.with_write([&](std::optional<ResourceUsageSnapshot>& latest) { latest = sample; });
}

}  // namespace vuru::desktop
