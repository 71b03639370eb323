#include "desktop/commands/shell_commands.hpp"

#include "core/api/product_profile.hpp"
#include "core/json/json.hpp"
#include "desktop/app/app_config.hpp"
#include "desktop/app/desktop_errors.hpp"
#include "desktop/autostart/autostart.hpp"
#include "desktop/composition/quit.hpp"
#include "desktop/ipc/parameters.hpp"
#include "desktop/ipc/reply.hpp"
#include "desktop/notifications/native_notifications.hpp"
#include "desktop/settings/settings_store.hpp"
#include "desktop/composition/shell_services.hpp"

namespace vuru::desktop::commands {
namespace {

namespace cat = core::command_category;
using ipc::Invocation;
using ipc::Parameters;

core::Result<bool, core::CommandError> autostart_enabled(AppHandle& app) {
  auto enabled = app.autostart().is_enabled();
  if (!enabled) return desktop_plugin_error(enabled.error());
  return *enabled;
}

}  // namespace

std::string_view external_link_url(ExternalLinkTarget target) {
  const auto& links = core::api::PRODUCTION_PROFILE.links;
  switch (target) {
    case ExternalLinkTarget::website: return links.website;
    case ExternalLinkTarget::register_: return links.register_;
    case ExternalLinkTarget::password_reset: return links.password_reset;
    case ExternalLinkTarget::terms: return links.terms;
    case ExternalLinkTarget::privacy: return links.privacy;
    case ExternalLinkTarget::support: return links.support;
    case ExternalLinkTarget::feedback: return links.feedback;
    case ExternalLinkTarget::beian: return links.beian;
  }
  return links.website;
}

boost::json::object desktop_settings_snapshot(const settings::AppSettings& settings, bool autostart_enabled) {
  boost::json::object o;
  o["settings"] = core::json::to_value(settings).value();
  o["autostart_enabled"] = autostart_enabled;
  return o;
}

core::Result<boost::json::object, core::CommandError> current_settings_view(AppHandle& app, AppState& state) {
  VURU_TRY(enabled, autostart_enabled(app));
  return desktop_settings_snapshot(state.settings().current(), enabled);
}

core::Result<boost::json::object, core::CommandError> set_autostart(AppHandle& app, bool enabled, AppState& state) {
  auto changed = enabled ? app.autostart().enable() : app.autostart().disable();
  if (!changed) return desktop_plugin_error(changed.error());
  // Report what the system holds now, not what was asked.
  return current_settings_view(app, state);
}

core::Result<boost::json::object, core::CommandError> update_settings_view(AppHandle& app, AppState& state,
                                                                           const settings::SettingsUpdateRequest& request) {
  auto saved = state.settings().save(request);
  if (!saved) return core::CommandError::from_core(std::move(saved).error());
  VURU_TRY(enabled, autostart_enabled(app));
  return desktop_settings_snapshot(*saved, enabled);
}

core::Result<void, core::CommandError> open_external_link(AppHandle& app, ExternalLinkTarget target) {
  const std::string url(external_link_url(target));
  auto opened = app.open_url(url);
  if (!opened) {
    // The address goes with the failure, so the window can offer it to copy into a browser.
    return core::CommandError{cat::kDesktop, "OPEN_EXTERNAL_URL_FAILED", "无法打开系统浏览器：" + opened.error(),
                              std::nullopt, boost::json::object{{"url", url}}, true};
  }
  return {};
}

core::Result<void, core::CommandError> hide_main_window(AppHandle& app) {
  auto hidden = app.hide_main_window();
  if (hidden) return {};
  if (hidden.error().kind == WindowError::Kind::not_found) {
    return core::CommandError{cat::kDesktop, "MAIN_WINDOW_NOT_FOUND", "Vexlin Vuru 主窗口不存在", std::nullopt,
                              std::nullopt, false};
  }
  return desktop_plugin_error(hidden.error().text);
}

void app_get_version(AppHandle&, Invocation& invocation) {
  ipc::resolve(invocation, boost::json::string(config::kVersion));
}

void app_show_main_window(AppHandle& app, Invocation& invocation) {
  app.show_main_window();
  ipc::resolve(invocation, nullptr);
}

void app_hide_main_window(AppHandle& app, Invocation& invocation) {
  ipc::reply(invocation, hide_main_window(app));
}

void app_open_external(AppHandle& app, Invocation& invocation) {
  Parameters p{app, invocation};
  const auto target = p.required<ExternalLinkTarget>("target");
  if (!p.ok()) return p.reject(invocation);
  ipc::reply(invocation, open_external_link(app, target));
}

void autostart_set(AppHandle& app, Invocation& invocation) {
  Parameters p{app, invocation};
  const bool enabled = p.required<bool>("enabled");
  const auto state = p.state();
  if (!p.ok()) return p.reject(invocation);
  ipc::reply(invocation, set_autostart(app, enabled, *state));
}

void settings_get(AppHandle& app, Invocation& invocation) {
  Parameters p{app, invocation};
  const auto state = p.state();
  if (!p.ok()) return p.reject(invocation);
  ipc::reply(invocation, current_settings_view(app, *state));
}

void settings_update(AppHandle& app, Invocation& invocation) {
  Parameters p{app, invocation};
  const auto state = p.state();
  const auto request = p.required<settings::SettingsUpdateRequest>("request");
  if (!p.ok()) return p.reject(invocation);
  ipc::reply(invocation, update_settings_view(app, *state, request));
}

void resource_usage_get(AppHandle& app, Invocation& invocation) {
  Parameters p{app, invocation};
  const auto state = p.state();
  if (!p.ok()) return p.reject(invocation);
  ipc::resolve(invocation, state->latest_resource_usage());
}

void update_get_state(AppHandle& app, Invocation& invocation) {
  Parameters p{app, invocation};
  const auto state = p.state();
  if (!p.ok()) return p.reject(invocation);
  ipc::resolve(invocation, state->shell_services()->update_state->current());
}

void notification_test(AppHandle& app, Invocation& invocation) {
  Parameters p{app, invocation};
  const auto state = p.state();
  if (!p.ok()) return p.reject(invocation);
  ipc::reply(invocation,
             desktop::notifications::show_test_notification(*state, *state->shell_services()->notifier));
}

boost::asio::awaitable<void> app_quit(AppHandle& app, Invocation invocation) {
  Parameters p{app, invocation};
  const auto state = p.state();
  if (!p.ok()) co_return p.reject(invocation);
  co_await composition::prepare_exit(*state);
  app.exit(0);
  // The page may never see this: the process is ending.
  ipc::resolve(invocation, nullptr);
}

}  // namespace vuru::desktop::commands
