/*
 * Connects the shell's commands to the application handle, the auto-start entry and the settings
 * store. Most handlers are thin: they read arguments, call an operation that returns a Result, and
 * let ipc::reply turn either outcome into the answer. The settings and auto-start operations meet
 * in one view, which joins the stored settings with the auto-start state read from the entry.
 * Errors of the window, browser, entry and store become CommandErrors inside the operations, so
 * the handlers need no error mapping of their own.
 */
#include "desktop/commands/shell_commands.hpp"

#include "core/api/product_profile.hpp"
#include "core/json/json.hpp"
#include "desktop/app/app_config.hpp"
#include "desktop/app/desktop_errors.hpp"
#include "desktop/ipc/parameters.hpp"
#include "desktop/ipc/reply.hpp"
#include "desktop/settings/settings_store.hpp"

namespace vuru::desktop::commands {
namespace {

namespace cat = core::command_category;
using ipc::Invocation;
using ipc::Parameters;

// Turns the entry's own error into a CommandError, so the callers can hand it on unchanged with
// VURU_TRY.
core::Result<bool, core::CommandError> autostart_enabled(AutostartEntry& autostart) {
  auto enabled = autostart.is_enabled();
  if (!enabled) return desktop_plugin_error(enabled.error());
  return *enabled;
}

}  // namespace

std::string_view external_link_url(ExternalLinkTarget target) {
  const auto& links = core::api::PRODUCTION_PROFILE.links;
  // There is no default label, so a compiler with switch warnings on can point out an enumerator
  // added without its address.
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
  // Reached only by a value outside the enumerators; the website keeps a return on that path.
  return links.website;
}

boost::json::object desktop_settings_snapshot(const settings::AppSettings& settings, bool autostart_enabled) {
  boost::json::object o;
  // The settings must be convertible to JSON: value() is taken directly, and this function has no
  // error to return.
  o["settings"] = core::json::to_value(settings).value();
  o["autostart_enabled"] = autostart_enabled;
  return o;
}

core::Result<boost::json::object, core::CommandError> current_settings_view(AutostartEntry& autostart,
                                                                            const settings::SettingsStore& settings) {
  // An unreadable auto-start state ends the call here with its error, so no view goes out with a
  // guessed flag.
  VURU_TRY(enabled, autostart_enabled(autostart));
  return desktop_settings_snapshot(settings.current(), enabled);
}

core::Result<boost::json::object, core::CommandError> set_autostart(AutostartEntry& autostart, bool enabled,
                                                                    const settings::SettingsStore& settings) {
  // Only a successful change goes on to the read-back. For example, if enable() succeeds but
  // is_enabled() then answers false, the reply carries false and is not an error.
  auto changed = enabled ? autostart.enable() : autostart.disable();
  if (!changed) return desktop_plugin_error(changed.error());
  // Report what the system holds now, not what was asked.
  return current_settings_view(autostart, settings);
}

core::Result<boost::json::object, core::CommandError> update_settings_view(AutostartEntry& autostart,
                                                                           settings::SettingsStore& settings,
                                                                           const settings::SettingsUpdateRequest& request) {
  // The save comes first, and a failed one returns before the auto-start entry is asked. If
  // reading the entry fails afterwards, the reply is an error although the new settings are
  // already stored.
  auto saved = settings.save(request);
  if (!saved) return core::CommandError::from_core(std::move(saved).error());
  VURU_TRY(enabled, autostart_enabled(autostart));
  // Built from what save() returned, not from a second look at the store, so the view shows the
  // result of this very save.
  return desktop_settings_snapshot(*saved, enabled);
}

core::Result<void, core::CommandError> open_external_link(Shell& app, ExternalLinkTarget target) {
  // An owned string, because the address is needed twice: for the call and, on failure, for the
  // error's details.
  const std::string url(external_link_url(target));
  auto opened = app.open_url(url);
  if (!opened) {
    // The address goes with the failure, so the window can offer it to copy into a browser.
    return core::CommandError{cat::kDesktop, "OPEN_EXTERNAL_URL_FAILED", "无法打开系统浏览器：" + opened.error(),
                              std::nullopt, boost::json::object{{"url", url}}, true};
  }
  return {};
}

core::Result<void, core::CommandError> hide_main_window(Shell& app) {
  auto hidden = app.hide_main_window();
  if (hidden) return {};
  // A missing window has its own code, so the caller can tell it from a window that could not be
  // hidden; the latter keeps its text in the plugin error.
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
  // A bad argument is recorded in p, not returned, so the target may be used only after ok() has
  // been checked.
  const auto target = p.required<ExternalLinkTarget>("target");
  if (!p.ok()) return p.reject(invocation);
  ipc::reply(invocation, open_external_link(app, target));
}

void autostart_set(AppHandle& app, Invocation& invocation) {
  Parameters p{invocation};
  const bool enabled = p.required<bool>("enabled");
  if (!p.ok()) return p.reject(invocation);
  // The returned pointer shares ownership, so the settings store stays reachable until the reply
  // is made. A null one is answered with a plain text rejection, not a CommandError.
  const auto context = registered_shell_context(app);
  if (!context) return invocation.reply.reject_text(ipc::state_not_managed_text("state", invocation.name));
  ipc::reply(invocation, set_autostart(app.autostart(), enabled, *context->settings));
}

void settings_get(const ShellContext& context, Shell& app, Invocation& invocation) {
  ipc::reply(invocation, current_settings_view(app.autostart(), *context.settings));
}

void settings_update(const ShellContext& context, Shell& app, Invocation& invocation) {
  Parameters p{invocation};
  const auto request = p.required<settings::SettingsUpdateRequest>("request");
  // A malformed request stops here, before anything is saved.
  if (!p.ok()) return p.reject(invocation);
  ipc::reply(invocation, update_settings_view(app.autostart(), *context.settings, request));
}

void resource_usage_get(const ShellContext& context, Invocation& invocation) {
  ipc::resolve(invocation, context.latest_resource_usage());
}

void update_get_state(const ShellContext& context, Invocation& invocation) {
  ipc::resolve(invocation, context.update_state());
}

void notification_test(const ShellContext& context, Invocation& invocation) {
  ipc::reply(invocation, context.show_test_notification());
}

boost::asio::awaitable<void> app_quit(const ShellContext& context, Shell& app, Invocation invocation) {
  // The preparation has to finish before the exit is requested, since it stops what still runs.
  // The invocation is held by value and survives the wait in the coroutine frame; the context and
  // the handle are references and must outlive it.
  co_await context.prepare_exit();
  app.exit(0);
  // The page may never see this: the process is ending.
  ipc::resolve(invocation, nullptr);
}

}  // namespace vuru::desktop::commands
