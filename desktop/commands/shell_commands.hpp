#pragma once
// The shell's own commands and the desktop operations behind them: the main window, auto-start,
// external links, the settings views, the resource sample, the version and quitting. All but
// app_quit are synchronous and run on the GTK thread. The window, link and version commands work on
// the application handle alone; the others on the ShellContext, with the handle where they reach
// auto-start or the exit.

#include <boost/json/value.hpp>

#include <array>
#include <string_view>
#include <utility>

#include "core/common/result.hpp"
#include "core/error/command_error.hpp"
#include "core/json/codec.hpp"
#include "desktop/autostart/autostart.hpp"
#include "desktop/commands/command.hpp"
#include "desktop/commands/shell_context.hpp"
#include "desktop/settings/app_settings.hpp"

namespace vuru::desktop::commands {

// One page of the fixed link table; the front end can name a target, never pass an address.
enum class ExternalLinkTarget { website, register_, password_reset, terms, privacy, support, feedback, beian };

// The address of a target (from the built-in product profile).
std::string_view external_link_url(ExternalLinkTarget target);

// The reply of settings_get, settings_update and autostart_set:
// {"settings": {...four booleans...}, "autostart_enabled": bool}.
boost::json::object desktop_settings_snapshot(const settings::AppSettings& settings, bool autostart_enabled);

core::Result<boost::json::object, core::CommandError> current_settings_view(AutostartEntry& autostart,
                                                                            const settings::SettingsStore& settings);
core::Result<boost::json::object, core::CommandError> set_autostart(AutostartEntry& autostart, bool enabled,
                                                                    const settings::SettingsStore& settings);
core::Result<boost::json::object, core::CommandError> update_settings_view(AutostartEntry& autostart,
                                                                           settings::SettingsStore& settings,
                                                                           const settings::SettingsUpdateRequest& request);
core::Result<void, core::CommandError> open_external_link(Shell& app, ExternalLinkTarget target);
// "MAIN_WINDOW_NOT_FOUND" without a window "main", desktop_plugin_error when hiding fails.
core::Result<void, core::CommandError> hide_main_window(Shell& app);

void app_get_version(AppHandle& app, ipc::Invocation& invocation);
void app_show_main_window(AppHandle& app, ipc::Invocation& invocation);
void app_hide_main_window(AppHandle& app, ipc::Invocation& invocation);
void app_open_external(AppHandle& app, ipc::Invocation& invocation);
// Reads its argument before it looks for its context: an argument error is the reply even before
// the shell has registered the contexts.
void autostart_set(AppHandle& app, ipc::Invocation& invocation);
void settings_get(const ShellContext& context, Shell& app, ipc::Invocation& invocation);
void settings_update(const ShellContext& context, Shell& app, ipc::Invocation& invocation);
void resource_usage_get(const ShellContext& context, ipc::Invocation& invocation);
void update_get_state(const ShellContext& context, ipc::Invocation& invocation);
void notification_test(const ShellContext& context, ipc::Invocation& invocation);
boost::asio::awaitable<void> app_quit(const ShellContext& context, Shell& app, ipc::Invocation invocation);

}  // namespace vuru::desktop::commands

template <>
struct vuru::core::json::EnumTraits<vuru::desktop::commands::ExternalLinkTarget> {
  using T = vuru::desktop::commands::ExternalLinkTarget;
  static constexpr std::array variants = {
      std::pair{T::website, std::string_view{"website"}},
      std::pair{T::register_, std::string_view{"register"}},
      std::pair{T::password_reset, std::string_view{"password_reset"}},
      std::pair{T::terms, std::string_view{"terms"}},
      std::pair{T::privacy, std::string_view{"privacy"}},
      std::pair{T::support, std::string_view{"support"}},
      std::pair{T::feedback, std::string_view{"feedback"}},
      std::pair{T::beian, std::string_view{"beian"}},
  };
};
