#include "desktop/commands/command_contexts.hpp"

#include "desktop/app/app_handle.hpp"
#include "desktop/app_state/app_state.hpp"
#include "desktop/composition/quit.hpp"
#include "desktop/composition/shell_services.hpp"
#include "desktop/diagnostics/diagnostics_run.hpp"
#include "desktop/notifications/native_notifications.hpp"
#include "desktop/update/update_flow.hpp"

namespace vuru::desktop::commands {
namespace {

// The state and the services travel by value: the run outlives no owner of what it reads.
boost::asio::awaitable<core::diagnostics::DiagnosticsReport> report_with_shell_services(std::shared_ptr<AppState> state) {
  const auto services = state->shell_services();
  const diagnostics::DiagnosticsSetup setup = services->diagnostics;
  co_return co_await diagnostics::collect_report(*state, *services->update_state, *services->resource_monitor, setup);
}

boost::asio::awaitable<core::Result<ResourceUsageSnapshot, std::string>> sample_with_shell_services(
    std::shared_ptr<AppState> state) {
  const auto services = state->shell_services();
  co_return co_await services->resource_monitor->refresh();
}

boost::asio::awaitable<UpdateContext::Outcome> check_with_shell_services(std::shared_ptr<AppState> state) {
  const auto services = state->shell_services();
  co_return co_await update::check_for_updates(*services->update_state, services->updater);
}

boost::asio::awaitable<UpdateContext::Outcome> install_with_shell_services(std::shared_ptr<AppState> state,
                                                                           AppHandle& app) {
  const auto services = state->shell_services();
  co_return co_await update::download_and_install(app, *state, *services->update_state, services->updater,
                                                  *services->resource_monitor);
}

boost::asio::awaitable<void> prepare_exit_of(std::shared_ptr<AppState> state) {
  co_await composition::prepare_exit(*state);
}

}  // namespace

std::shared_ptr<const CommandContexts> contexts_over(const std::shared_ptr<AppState>& state) {
  auto contexts = std::make_shared<CommandContexts>();
  contexts->capture.debugger = state->agent_lifecycle().request_debugger();
  contexts->websocket_inspector.inspector = state->agent_lifecycle().websocket_inspector();
  // The state owns its REST client; the context keeps the state alive for it.
  contexts->client_release.api_client = std::shared_ptr<const core::api::ApiClient>(state, &state->api_client());
  // The session's own answer at each call; the working mode changes under the contexts.
  const auto is_online = [state] { return state->is_online_mode(); };
  contexts->usage.auth = state->auth_manager();
  contexts->usage.is_online = is_online;
  contexts->realtime.control = std::shared_ptr<RealtimeControl>(state, &state->realtime());
  contexts->realtime.is_online = is_online;
  contexts->toolbox = state->toolbox_context();
  // Setup replaces the shell's services once; each call reads the ones in place then.
  contexts->diagnostics.collect_report = [state] { return report_with_shell_services(state); };
  contexts->diagnostics.refresh_resource_usage = [state] { return sample_with_shell_services(state); };
  // The device service is the state's; the session operations a device operation ends in run on
  // the state, which each of them keeps alive.
  contexts->device.devices = std::shared_ptr<core::devices::DeviceLifecycleManager>(state, &state->device_manager());
  contexts->device.is_online = is_online;
  contexts->device.refresh_project_context = [state] { return state->refresh_project_context(); };
  contexts->device.restore_system_proxy = [state] { return state->restore_system_proxy(); };
  contexts->device.reset_after_device_purge = [state] { return state->reset_after_device_purge(); };
  contexts->device.sync_device_stability = [state](bool force) { return state->sync_device_stability(force); };
  contexts->update.check_for_updates = [state] { return check_with_shell_services(state); };
  contexts->update.download_and_install = [state](AppHandle& app) { return install_with_shell_services(state, app); };
  contexts->shell.settings = std::shared_ptr<settings::SettingsStore>(state, &state->settings());
  contexts->shell.latest_resource_usage = [state] { return state->latest_resource_usage(); };
  contexts->shell.update_state = [state] { return state->shell_services()->update_state->current(); };
  contexts->shell.show_test_notification = [state] {
    return notifications::show_test_notification(*state, *state->shell_services()->notifier);
  };
  contexts->shell.prepare_exit = [state] { return prepare_exit_of(state); };
  return contexts;
}

std::shared_ptr<const ShellContext> registered_shell_context(const AppHandle& app) {
  auto contexts = app.command_contexts();
  if (!contexts) return nullptr;
  return std::shared_ptr<const ShellContext>(contexts, &contexts->shell);
}

}  // namespace vuru::desktop::commands
