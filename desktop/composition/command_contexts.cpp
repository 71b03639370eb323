/*
 * Connects the commands to a built AppState. contexts_over fills one CommandContexts with the
 * shared services and with closures that call back into the state; a command sees only its own
 * context and not AppState. Services that stay the same are copied in as pointers, while anything
 * that can change, such as the working mode, the session or the shell's services, is a closure
 * asked at each call. Closures that capture the state share its ownership, so the contexts keep it
 * alive. The coroutines above contexts_over hold what one asynchronous run needs until it ends.
 */
#include "desktop/composition/command_contexts.hpp"

#include "desktop/app/app_handle.hpp"
#include "desktop/app_state/app_state.hpp"
#include "desktop/app_state/project_content.hpp"
#include "desktop/composition/quit.hpp"
#include "desktop/composition/shell_services.hpp"
#include "desktop/settings/settings_store.hpp"
#include "desktop/diagnostics/diagnostics_run.hpp"
#include "desktop/notifications/native_notifications.hpp"
#include "desktop/update/update_flow.hpp"

namespace vuru::desktop::composition {


namespace {

// The state and the services travel by value: the run outlives no owner of what it reads.
boost::asio::awaitable<core::diagnostics::DiagnosticsReport> report_with_shell_services(std::shared_ptr<AppState> state) {
  // Fetched once and kept in a local, so the whole report reads one set of shell services even if
  // setup replaces the slot in the meantime.
  const auto services = state->services()->shell_services->get();
  const diagnostics::DiagnosticsSetup setup = services->diagnostics;
  // Two questions asked of the state when the report needs them, not answers taken now: a sign-out
  // during the run is seen.
  const diagnostics::SessionView session{[state] { return state->is_online_mode(); },
                                         [state] { return state->snapshot(); }};
  // Awaited here instead of returned, so that state, services, setup and session stay in this
  // coroutine's frame until the inner run is done with the objects passed to it.
  co_return co_await diagnostics::collect_report(*state->services(), session, *services->update_state,
                                                 *services->resource_monitor, setup);
}

// A failure arrives as text and not as a CoreError, unlike the session operations in this
// namespace.
boost::asio::awaitable<core::Result<ResourceUsageSnapshot, std::string>> sample_with_shell_services(
    std::shared_ptr<AppState> state) {
  const auto services = state->services()->shell_services->get();
  co_return co_await services->resource_monitor->refresh();
}

boost::asio::awaitable<commands::UpdateContext::Outcome> check_with_shell_services(std::shared_ptr<AppState> state) {
  const auto services = state->services()->shell_services->get();
  // Works on the same update_state that the shell context's update_state closure reads, so both
  // speak of one update.
  co_return co_await update::check_for_updates(*services->update_state, services->updater);
}

// The state is held by value, but app is a plain reference: the caller must keep the shell alive
// until the awaitable has finished.
boost::asio::awaitable<commands::UpdateContext::Outcome> install_with_shell_services(std::shared_ptr<AppState> state,
                                                                           Shell& app) {
  const auto services = state->services()->shell_services->get();
  // The installer gets the agent host, the session service and three operations on the state
  // instead of the state itself. Each closure owns a share of the state, so the context stays
  // usable across suspensions. The tree parameter is generic and taken by value, so the caller's
  // type is passed on by move.
  const update::InstallContext context{
      .agent = state->services()->agent_host,
      .auth = state->services()->auth_manager,
      .restore_system_proxy = [state] { return state->restore_system_proxy(); },
      .reconcile_local_routing = [state](auto tree) { return state->reconcile_local_routing(std::move(tree)); },
      .begin_exit = [state] { state->begin_exit(); },
  };
  co_return co_await update::download_and_install(app, context, *services->update_state, services->updater,
                                                  *services->resource_monitor);
}

// prepare_exit takes the state by reference; this wrapper's frame owns it for as long as the
// preparation runs.
boost::asio::awaitable<void> prepare_exit_of(std::shared_ptr<AppState> state) {
  co_await composition::prepare_exit(*state);
}

// The session check for a command that needs only whether it passed.
boost::asio::awaitable<core::CoreResult<void>> verify_session_of(std::shared_ptr<AppState> state) {
  // The verified session itself is dropped. An error is moved on unchanged, so the command can
  // still tell why the check failed.
  auto verified = co_await state->verify_session();
  if (!verified) co_return std::move(verified).error();
  co_return core::CoreResult<void>{};
}

// The control-plane commands' answers and follow-ups, each over the state as it is at the call.
void bind_control_plane(commands::ControlPlaneContext& context, const std::shared_ptr<AppState>& state) {
  context.auth = state->services()->auth_manager;
  // Empty when nobody is signed in. Otherwise only the first half of the session identity, the
  // account id, is passed on. It is looked up at each call, so a change of account shows at once.
  context.signed_in_account = [state]() -> std::optional<core::Uuid> {
    auto identity = state->session_identity();
    if (!identity) return std::nullopt;
    return identity->first;
  };
  context.publish = [state](events::AppEvent event) { state->publish(std::move(event)); };
  context.verify_session = [state] { return verify_session_of(state); };
  // The function gets a bare reference to the state, kept valid by the closure's share. The
  // contexts that hold the closure must therefore outlive any work its result still has in hand.
  context.prepare_created_project = [state](const core::project_tree::Project& created) {
    return prepare_created_project(*state, created);
  };
  // The account comes from the command and is not read from the session here, so the purge
  // concerns the account the command names.
  context.purge_deleted_project = [state](core::Uuid account_id, core::Uuid project_id) {
    return purge_deleted_project(*state, account_id, project_id);
  };
  context.evict_project_cache = [state](core::Uuid account_id, core::Uuid project_id) {
    // The project content is looked up at each call because it lives in a slot of the services; a
    // pointer kept from binding time could be outdated.
    project_content(*state)->evict_project_cache(account_id, project_id);
  };
  context.reconcile_content_workspace = [state](core::Uuid account_id, const core::project_tree::ProjectTree& tree) {
    return reconcile_content_workspace(*state, account_id, tree);
  };
}

}  // namespace

// The state must not be null, as its services are read at once. Each call makes a new set of
// contexts over the same services, so two sets share the session, the agent and the caches.
std::shared_ptr<const commands::CommandContexts> contexts_over(const std::shared_ptr<AppState>& state) {
  const std::shared_ptr<const AppServices>& services = state->services();
  auto contexts = std::make_shared<commands::CommandContexts>();
  // The agent host's own debugger, which build_local_routing also hands to the local-routing
  // manager, so both record into one place.
  contexts->capture.debugger = services->agent_host->request_debugger();
  contexts->websocket_inspector.inspector = services->agent_host->websocket_inspector();
  contexts->client_release.api_client = services->api_client;
  // The session's own answer at each call; the working mode changes under the contexts.
  const auto is_online = [state] { return state->is_online_mode(); };
  contexts->usage.auth = services->auth_manager;
  contexts->usage.is_online = is_online;
  contexts->realtime.control = services->realtime;
  contexts->realtime.is_online = is_online;
  // A copy of the struct, whose shared pointers still lead to the one id source, rate cache and
  // pools of the application.
  contexts->toolbox = services->toolbox;
  // Setup replaces the shell's services once; each call reads the ones in place then.
  contexts->diagnostics.collect_report = [state] { return report_with_shell_services(state); };
  contexts->diagnostics.refresh_resource_usage = [state] { return sample_with_shell_services(state); };
  contexts->account.auth = services->auth_manager;
  contexts->account.is_online = is_online;
  // The profile operations store into the state's profile slot and publish; they stay the state's.
  contexts->profile.profile = services->profile_service;
  contexts->profile.is_online = is_online;
  contexts->profile.refresh_profile = [state] { return state->refresh_profile(); };
  // The request is taken by value and moved on, so the command's own copy is not needed once the
  // call is made.
  contexts->profile.update_profile = [state](core::profile::ProfileUpdateRequest request) {
    return state->update_profile(std::move(request));
  };
  contexts->profile.upload_avatar = [state](std::string bytes, std::string declared_mime, std::uint64_t revision) {
    return state->upload_account_avatar(std::move(bytes), std::move(declared_mime), revision);
  };
  contexts->legal.auth = services->auth_manager;
  contexts->legal.texts = services->legal_texts;
  contexts->legal.is_online = is_online;
  // The reload replaces the state's centre slot and publishes it; it stays the state's.
  contexts->notification.auth = services->auth_manager;
  contexts->notification.is_online = is_online;
  contexts->notification.refresh_center = [state] { return state->refresh_notification_center(); };
  // The sync and the publish store into the state's keyring slot.
  contexts->document_key.keyring =
      services->document_keyring;
  contexts->document_key.is_online = is_online;
  contexts->document_key.sync_keyring = [state] { return state->sync_document_keyring(); };
  contexts->document_key.publish_status = [state](const core::document_keyring::DocumentKeyringStatus& status) {
    state->set_document_keyring_status(status);
  };
  auto& document = contexts->document;
  document.documents = services->document_service;
  document.content_workspace = services->content_workspace;
  document.auth = services->auth_manager;
  document.agent = services->agent_host;
  // The gate the default agent document service also holds. Commands have to take this one and not
  // their own, or they would not exclude the agent's document work.
  document.gate = services->document_gate;
  document.blocking_pool = services->blocking_pool;
  document.dialog_grants = services->dialog_grants;
  document.volume_facts = services->volume_facts;
  // The settings file's folder, copied once: /d/settings.json gives /d. It is the same folder the
  // content workspace was opened for.
  document.data_folder = services->settings->path().parent_path();
  document.is_online = is_online;
  document.session_identity = [state] { return state->session_identity(); };
  document.publish = [state](events::AppEvent event) { state->publish(std::move(event)); };
  // The code is only viewed, so its text must stay valid for the length of the call; the message
  // is owned and moved on.
  document.publish_warning = [state](std::string_view code, std::string message) {
    state->publish_warning(code, std::move(message));
  };
  // Bound to the same function as in the control-plane context, so both groups of commands
  // reconcile folders in one way.
  document.reconcile_content_workspace = [state](core::Uuid account_id, const core::project_tree::ProjectTree& tree) {
    return reconcile_content_workspace(*state, account_id, tree);
  };
  // The session operations a device operation ends in run on the state, which each keeps alive.
  contexts->device.devices = services->device_manager;
  contexts->device.is_online = is_online;
  contexts->device.refresh_project_context = [state] { return state->refresh_project_context(); };
  contexts->device.restore_system_proxy = [state] { return state->restore_system_proxy(); };
  contexts->device.reset_after_device_purge = [state] { return state->reset_after_device_purge(); };
  contexts->device.sync_device_stability = [state](bool force) { return state->sync_device_stability(force); };
  contexts->update.check_for_updates = [state] { return check_with_shell_services(state); };
  contexts->update.download_and_install = [state](Shell& app) { return install_with_shell_services(state, app); };
  contexts->shell.settings = services->settings;
  // Captures just the usage slot and not the state: reading the latest sample needs nothing else.
  contexts->shell.latest_resource_usage = [usage = services->resource_usage] { return usage->get(); };
  // Keeps the slot and not its present content, so the answer follows when setup replaces the
  // shell's services.
  contexts->shell.update_state = [shell = services->shell_services] { return shell->get()->update_state->current(); };
  // The name is a reference, but the capture copies the shared pointer, so the closure does not
  // depend on this function's locals. The notifier is taken from the slot at the call: before
  // setup it is the unavailable one that build_app_state put there.
  contexts->shell.show_test_notification = [services] {
    return notifications::show_test_notification(*services->settings, *services->shell_services->get()->notifier);
  };
  contexts->shell.prepare_exit = [state] { return prepare_exit_of(state); };
  const auto& agent = services->agent_host;
  // The agent, network, webhook and control-plane contexts get the same host, so a start or stop
  // through one is seen by the others.
  contexts->agent.lifecycle = agent;
  contexts->agent.is_online = is_online;
  contexts->network.lifecycle = agent;
  contexts->network.is_online = is_online;
  contexts->webhook.auth = services->auth_manager;
  contexts->webhook.secret_headers =
      services->webhook_secret_headers;
  contexts->webhook.lifecycle = agent;
  contexts->webhook.is_online = is_online;
  contexts->internal_devtools.auth = services->auth_manager;
  contexts->internal_devtools.is_online = is_online;
  contexts->local_routing.routing = services->local_routing;
  // Given next to the control because the manager was told the setting only at its creation; a
  // command can reach both the stored setting and the running control.
  contexts->local_routing.settings = services->settings;
  contexts->control_plane.lifecycle = agent;
  contexts->control_plane.is_online = is_online;
  // Completes the control-plane context, whose lifecycle and online check were set just above. The
  // rest sits in its own function because each entry is a closure over the state or a value from
  // its services.
  bind_control_plane(contexts->control_plane, state);
  // Returned as pointer to const: after this the closures and pointers are not rebound, so
  // commands can read them concurrently.
  return contexts;
}

}  // namespace vuru::desktop::composition
