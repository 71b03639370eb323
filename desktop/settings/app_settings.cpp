/*
 * Writes the desktop switches as compact JSON and merges a partial change into them. The JSON is
 * joined by hand, which needs no escaping because keys are fixed and values are booleans.
 */
#include "desktop/settings/app_settings.hpp"

namespace vuru::desktop::settings {
namespace {

const char* text(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string AppSettings::serialize() const {
  std::string out = "{\"close_to_tray\":";
  out += text(close_to_tray);
  out += ",\"auto_start_agent_after_restore\":";
  out += text(auto_start_agent_after_restore);
  out += ",\"native_notifications\":";
  out += text(native_notifications);
  out += ",\"local_routing_desired_enabled\":";
  out += text(local_routing_desired_enabled);
  out += "}";
  return out;
}

// Each test asks whether the member is present, not whether it is true: a present false switches
// the setting off.
void SettingsUpdateRequest::apply_to(AppSettings& settings) const {
  if (close_to_tray) settings.close_to_tray = *close_to_tray;
  if (auto_start_agent_after_restore) settings.auto_start_agent_after_restore = *auto_start_agent_after_restore;
  if (native_notifications) settings.native_notifications = *native_notifications;
  if (local_routing_desired_enabled) settings.local_routing_desired_enabled = *local_routing_desired_enabled;
}

}  // namespace vuru::desktop::settings
