#pragma once
// AppSettings: the four desktop switches, and SettingsUpdateRequest, the change a save applies.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json/field.hpp"

namespace vuru::desktop::settings {

struct AppSettings {
  bool close_to_tray = true;
  bool auto_start_agent_after_restore = true;
  bool native_notifications = true;
  bool local_routing_desired_enabled = false;

  friend bool operator==(const AppSettings&, const AppSettings&) = default;

  // The compact JSON object of the front end: the four members in this order.
  std::string serialize() const;

  // The settings file reads absent members (and missing trailing array elements) as defaults.
  static constexpr std::string_view json_name = "AppSettings";
  static constexpr auto json_fields = core::json::fields(
      core::json::field("close_to_tray", &AppSettings::close_to_tray, core::json::default_when_missing),
      core::json::field("auto_start_agent_after_restore", &AppSettings::auto_start_agent_after_restore,
                        core::json::default_when_missing),
      core::json::field("native_notifications", &AppSettings::native_notifications, core::json::default_when_missing),
      core::json::field("local_routing_desired_enabled", &AppSettings::local_routing_desired_enabled,
                        core::json::default_when_missing));
};

// A present member sets that setting; an absent or null one leaves it.
struct SettingsUpdateRequest {
  std::optional<bool> close_to_tray;
  std::optional<bool> auto_start_agent_after_restore;
  std::optional<bool> native_notifications;
  std::optional<bool> local_routing_desired_enabled;

  void apply_to(AppSettings& settings) const;

  static constexpr std::string_view json_name = "SettingsUpdateRequest";
  static constexpr auto json_fields = core::json::fields(
      core::json::field("close_to_tray", &SettingsUpdateRequest::close_to_tray),
      core::json::field("auto_start_agent_after_restore", &SettingsUpdateRequest::auto_start_agent_after_restore),
      core::json::field("native_notifications", &SettingsUpdateRequest::native_notifications),
      core::json::field("local_routing_desired_enabled", &SettingsUpdateRequest::local_routing_desired_enabled));
};

}  // namespace vuru::desktop::settings
