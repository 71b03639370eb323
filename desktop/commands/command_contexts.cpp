#include "desktop/commands/command_contexts.hpp"

#include "desktop/app_state/app_state.hpp"
#include "desktop/app_state/project_content.hpp"
#include "desktop/composition/shell_services.hpp"
#include "desktop/diagnostics/diagnostics_run.hpp"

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

// The session check for a command that needs only whether it passed.
boost::asio::awaitable<core::CoreResult<void>> verify_session_of(std::shared_ptr<AppState> state) {
  auto verified = co_await state->verify_session();
  if (!verified) co_return std::move(verified).error();
  co_return core::CoreResult<void>{};
}

// The control-plane commands' answers and follow-ups, each over the state as it is at the call.
void bind_control_plane(ControlPlaneContext& context, const std::shared_ptr<AppState>& state) {
  context.auth = state->auth_manager();
  context.signed_in_account = [state]() -> std::optional<core::Uuid> {
    auto identity = state->session_identity();
    if (!identity) return std::nullopt;
    return identity->first;
  };
  context.publish = [state](events::AppEvent event) { state->publish(std::move(event)); };
  context.verify_session = [state] { return verify_session_of(state); };
  context.prepare_created_project = [state](const core::project_tree::Project& created) {
    return prepare_created_project(*state, created);
  };
  context.purge_deleted_project = [state](core::Uuid account_id, core::Uuid project_id) {
    return purge_deleted_project(*state, account_id, project_id);
  };
  context.evict_project_cache = [state](core::Uuid account_id, core::Uuid project_id) {
    project_content(*state)->evict_project_cache(account_id, project_id);
  };
  context.reconcile_content_workspace = [state](core::Uuid account_id, const core::project_tree::ProjectTree& tree) {
    return reconcile_content_workspace(*state, account_id, tree);
  };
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
  // The state owns its agent lifecycle for its whole life.
  const auto agent = std::shared_ptr<lifecycle::AgentLifecycle>(state, &state->agent_lifecycle());
  contexts->agent.lifecycle = agent;
  contexts->agent.is_online = is_online;
  contexts->network.lifecycle = agent;
  contexts->network.is_online = is_online;
  contexts->webhook.auth = state->auth_manager();
  contexts->webhook.secret_headers =
      std::shared_ptr<core::webhook_inbox::SecretHeaderMemory>(state, &state->webhook_secret_headers());
  contexts->webhook.lifecycle = agent;
  contexts->webhook.is_online = is_online;
  contexts->internal_devtools.auth = state->auth_manager();
  contexts->internal_devtools.is_online = is_online;
  contexts->local_routing.routing = std::shared_ptr<LocalRoutingControl>(state, &state->local_routing());
  contexts->local_routing.settings = std::shared_ptr<settings::SettingsStore>(state, &state->settings());
  contexts->control_plane.lifecycle = agent;
  contexts->control_plane.is_online = is_online;
  bind_control_plane(contexts->control_plane, state);
  return contexts;
}

}  // namespace vuru::desktop::commands
