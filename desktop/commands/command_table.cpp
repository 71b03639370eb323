/*
 * Maps each command name to a plain function pointer at compile time and starts the matching body
 * when a call comes in. A list grouped by hand is sorted and indexed by name length, which narrows
 * a lookup to a few candidates. Dispatch then runs a synchronous body on the spot or spawns an
 * asynchronous one. Some bodies take the AppHandle itself; the rest are wrapped so that they get
 * their family's context, or are refused while no contexts are registered. Names, kinds and
 * permissions are derived from this same table.
 */
#include "desktop/commands/command_table.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>
#include <utility>

#include "desktop/commands/account_commands.hpp"
#include "desktop/commands/agent_commands.hpp"
#include "desktop/commands/app_state_commands.hpp"
#include "desktop/commands/capture_commands.hpp"
#include "desktop/commands/client_release_commands.hpp"
#include "desktop/commands/command_contexts.hpp"
#include "desktop/commands/content_workspace_commands.hpp"
#include "desktop/commands/content_workspace_move_commands.hpp"
#include "desktop/commands/document_cleanup_commands.hpp"
#include "desktop/commands/document_exchange_commands.hpp"
#include "desktop/commands/document_sync_commands.hpp"
#include "desktop/commands/control_plane_commands.hpp"
#include "desktop/commands/device_commands.hpp"
#include "desktop/commands/diagnostics_commands.hpp"
#include "desktop/commands/internal_devtools_commands.hpp"
#include "desktop/commands/legal_commands.hpp"
#include "desktop/commands/document_key_commands.hpp"
#include "desktop/commands/document_project_commands.hpp"
#include "desktop/commands/local_routing_commands.hpp"
#include "desktop/commands/login_commands.hpp"
#include "desktop/commands/network_commands.hpp"
#include "desktop/commands/notification_commands.hpp"
#include "desktop/commands/profile_commands.hpp"
#include "desktop/commands/realtime_commands.hpp"
#include "desktop/commands/session_commands.hpp"
#include "desktop/commands/shell_commands.hpp"
#include "desktop/commands/toolbox_commands.hpp"
#include "desktop/commands/update_commands.hpp"
#include "desktop/commands/webhook_commands.hpp"
#include "desktop/commands/usage_commands.hpp"
#include "desktop/commands/websocket_inspector_commands.hpp"
#include "desktop/ipc/parameters.hpp"

namespace vuru::desktop::commands {
namespace {

using ipc::CommandKind;
using ipc::Invocation;

// The two pointers double as the command's kind: dispatch_command and command_kind both read a
// non-null sync as synchronous and otherwise take async as set.
struct Entry {
  std::string_view name;
  SyncCommand sync = nullptr;
  AsyncCommand async = nullptr;
};

// Entries are made only by these two, so each has exactly one body; a missing body does not compile.
// (Comparing a function's address with null is no constant expression under -fsanitize=null, so
// the table check below cannot test it.)
constexpr Entry sync(std::string_view name, SyncCommand body) { return Entry{name, body, nullptr}; }
constexpr Entry async(std::string_view name, AsyncCommand body) { return Entry{name, nullptr, body}; }
// A literal nullptr matches std::nullptr_t exactly, while turning it into a function pointer takes
// a conversion, so overload resolution lands on these deleted forms and the build stops.
Entry sync(std::string_view, std::nullptr_t) = delete;
Entry async(std::string_view, std::nullptr_t) = delete;

// The registered contexts; null before the shell has registered them, the call then refused with
// the text of a command whose state is not managed yet.
std::shared_ptr<const CommandContexts> registered_contexts(AppHandle& app, Invocation& invocation) {
  // Looked up afresh on every call, so a command refused before registration goes through when it
  // is invoked again later.
  auto contexts = app.command_contexts();
  // This settles the reply, so on null both callers just return; answering again would break the
  // rule of exactly one reply.
  if (!contexts) invocation.reply.reject_text(ipc::state_not_managed_text("state", invocation.name));
  return contexts;
}

// `body` over `context`, and over the shell too when its work ends in the shell's own operations
// (the window, auto-start, a restart, the exit): the shell, never the state behind it.
template <auto body, class Context, class Call>
decltype(auto) run_in(const Context& context, Shell& shell, Call&& invocation) {
  // The body's own signature picks the form: one that can be called with the context, a Shell& and
  // the call gets the shell, any other is called without it. Call is Invocation& from the
  // synchronous wrapper and Invocation from the asynchronous one, so the test asks about the very
  // argument that is then forwarded.
  if constexpr (std::is_invocable_v<decltype(body), const Context&, Shell&, Call&&>) {
    return body(context, shell, std::forward<Call>(invocation));
  } else {
    // A body that cannot take its family's context type fails to compile here, which is how a
    // command wired to an unrelated family is caught.
    return body(context, std::forward<Call>(invocation));
  }
}

// The entry of a command that works on its family's context (`family`, a member of
// CommandContexts): `body` gets that context (run_in). Before the shell has registered the contexts
// the call is refused (registered_contexts).
template <auto family, auto body>
boost::asio::awaitable<void> in_context(AppHandle& app, Invocation invocation) {
  // Kept in this coroutine's frame: the body holds only a reference into the contexts, so this
  // owner must last through each of its suspensions. An asio coroutine starts suspended, so the
  // lookup happens when the task first runs, not at dispatch.
  const auto contexts = registered_contexts(app, invocation);
  if (!contexts) co_return;
  // The app handle binds to run_in's Shell& parameter. The invocation moves on into the body, so
  // nothing may use it here afterwards, and the refusal, which needs its name and reply, has to
  // come first.
  co_await run_in<body>((*contexts).*family, app, std::move(invocation));
}

// The same for a synchronous command, which runs inline.
template <auto family, auto body>
void in_sync_context(AppHandle& app, Invocation& invocation) {
  // The pointer lives to the end of the if statement, which covers the whole run of the body. The
  // invocation goes on as an lvalue, so the body must not keep a reference to it past its return.
  if (const auto contexts = registered_contexts(app, invocation)) run_in<body>((*contexts).*family, app, invocation);
}

// Each of these fixes the family and leaves the body open. Naming one with a body instantiates a
// wrapper for that pair and yields its address, so an entry needs no captured state. A new family
// needs a member in CommandContexts and one more of these.
template <auto body>
constexpr AsyncCommand in_capture = in_context<&CommandContexts::capture, body>;
template <auto body>
constexpr AsyncCommand in_client_release = in_context<&CommandContexts::client_release, body>;
template <auto body>
constexpr AsyncCommand in_usage = in_context<&CommandContexts::usage, body>;
template <auto body>
constexpr AsyncCommand in_realtime = in_context<&CommandContexts::realtime, body>;
template <auto body>
constexpr AsyncCommand in_diagnostics = in_context<&CommandContexts::diagnostics, body>;
template <auto body>
constexpr AsyncCommand in_toolbox = in_context<&CommandContexts::toolbox, body>;
template <auto body>
constexpr AsyncCommand in_websocket_inspector = in_context<&CommandContexts::websocket_inspector, body>;
// The account_ prefix does not settle the family: password and phone commands come here, avatar
// and profile ones go to in_profile, and the security event ones to in_device.
template <auto body>
constexpr AsyncCommand in_account = in_context<&CommandContexts::account, body>;
template <auto body>
constexpr AsyncCommand in_profile = in_context<&CommandContexts::profile, body>;
template <auto body>
constexpr AsyncCommand in_legal = in_context<&CommandContexts::legal, body>;
template <auto body>
constexpr AsyncCommand in_notification = in_context<&CommandContexts::notification, body>;
template <auto body>
constexpr AsyncCommand in_document_key = in_context<&CommandContexts::document_key, body>;

// Serves the document commands and the content_workspace ones that run as tasks. The keyring
// commands, whose names begin with document_key, go through in_document_key instead.
template <auto body>
constexpr AsyncCommand in_document = in_context<&CommandContexts::document, body>;
// Same context as in_document, but the body runs inside the dispatch on the GTK thread and holds
// it up until it returns. Long work belongs in in_document, as with content_workspace_preflight.
template <auto body>
constexpr SyncCommand in_document_now = in_sync_context<&CommandContexts::document, body>;
template <auto body>
constexpr AsyncCommand in_device = in_context<&CommandContexts::device, body>;
template <auto body>
constexpr AsyncCommand in_update = in_context<&CommandContexts::update, body>;
template <auto body>
constexpr SyncCommand in_shell = in_sync_context<&CommandContexts::shell, body>;
// The task form for the shell's context, used by app_quit alone, which therefore runs on the
// worker runtime and not inside the dispatch.
template <auto body>
constexpr AsyncCommand in_shell_task = in_context<&CommandContexts::shell, body>;
template <auto body>
constexpr AsyncCommand in_agent = in_context<&CommandContexts::agent, body>;
template <auto body>
constexpr AsyncCommand in_network = in_context<&CommandContexts::network, body>;
template <auto body>
constexpr AsyncCommand in_webhook = in_context<&CommandContexts::webhook, body>;
template <auto body>
constexpr AsyncCommand in_internal_devtools = in_context<&CommandContexts::internal_devtools, body>;
template <auto body>
constexpr AsyncCommand in_local_routing = in_context<&CommandContexts::local_routing, body>;
// The inline twin of in_local_routing, used by local_routing_get_state and
// local_routing_inspect_proxy; the other local routing commands run as tasks.
template <auto body>
constexpr SyncCommand in_local_routing_sync = in_sync_context<&CommandContexts::local_routing, body>;
template <auto body>
constexpr AsyncCommand in_control_plane = in_context<&CommandContexts::control_plane, body>;

// app_quit, with 8 bytes, is the shortest name in the table and
// document_key_authorization_request_create, with 41, the longest. find turns away other lengths
// before it touches the index, so a command outside these bounds could not be reached;
// names_are_valid stops the build instead.
constexpr std::size_t kMinNameBytes = 8;
constexpr std::size_t kMaxNameBytes = 41;

// Every command, grouped by the subsystem that owns it; the synchronous shell commands run inline.
constexpr std::array kCommands = {
    // Application shell
    sync("app_get_version", commands::app_get_version),
    sync("app_hide_main_window", commands::app_hide_main_window),
    sync("app_open_external", commands::app_open_external),
    async("app_quit", in_shell_task<commands::app_quit>),
    sync("app_show_main_window", commands::app_show_main_window),
    sync("autostart_set", commands::autostart_set),
    sync("content_workspace_get", in_document_now<commands::content_workspace_get>),
    sync("content_workspace_open_root", in_document_now<commands::content_workspace_open_root>),
    // Measures the whole workspace: a task whose walk runs on the blocking pool.
    async("content_workspace_preflight", in_document<commands::content_workspace_preflight>),
    sync("local_routing_get_state", in_local_routing_sync<commands::local_routing_get_state>),
    sync("local_routing_inspect_proxy", in_local_routing_sync<commands::local_routing_inspect_proxy>),
    sync("notification_test", in_shell<commands::notification_test>),
    sync("resource_usage_get", in_shell<commands::resource_usage_get>),
    sync("settings_get", in_shell<commands::settings_get>),
    sync("settings_update", in_shell<commands::settings_update>),
    sync("update_get_state", in_shell<commands::update_get_state>),
    // Application state and lifecycle
    async("app_get_state", commands::app_get_state),
    // Session and credentials
    async("auth_logout", commands::auth_logout),
    async("auth_restore", commands::auth_restore),
    async("auth_session", commands::auth_session),
    // Device identity and device management
    async("account_security_event_mark_read", in_device<commands::account_security_event_mark_read>),
    async("account_security_events", in_device<commands::account_security_events>),
    async("device_batch_purge", in_device<commands::device_batch_purge>),
    async("device_elevation_issue", in_device<commands::device_elevation_issue>),
    async("device_elevation_sms_create", in_device<commands::device_elevation_sms_create>),
    async("device_elevation_state", in_device<commands::device_elevation_state>),
    async("device_force_logout", in_device<commands::device_force_logout>),
    async("device_lifecycle_events", in_device<commands::device_lifecycle_events>),
    async("device_list_full", in_device<commands::device_list_full>),
    async("device_purge_current", in_device<commands::device_purge_current>),
    async("device_purge_other", in_device<commands::device_purge_other>),
    async("device_purge_preflight", in_device<commands::device_purge_preflight>),
    async("device_revoke_trust", in_device<commands::device_revoke_trust>),
    async("device_stability_signal_refresh", in_device<commands::device_stability_signal_refresh>),
    // Login, registration and verification
    async("auth_human_challenge_create", commands::auth_human_challenge_create),
    async("auth_human_challenge_verify", commands::auth_human_challenge_verify),
    async("auth_login", commands::auth_login),
    async("auth_password_reset", commands::auth_password_reset),
    async("auth_register", commands::auth_register),
    async("auth_sms_login", commands::auth_sms_login),
    async("auth_sms_send", commands::auth_sms_send),
    async("auth_sms_verify", commands::auth_sms_verify),
    // Agent control stream
    async("agent_start", in_agent<commands::agent_start>),
    async("agent_stop", in_agent<commands::agent_stop>),
    // WebSocket tunnel worker and inspector
    async("websocket_inspector_clear", in_websocket_inspector<commands::websocket_inspector_clear>),
    async("websocket_inspector_delete", in_websocket_inspector<commands::websocket_inspector_delete>),
    async("websocket_inspector_list", in_websocket_inspector<commands::websocket_inspector_list>),
    // Local routing
    async("local_routing_project_state", in_local_routing<commands::local_routing_project_state>),
    async("local_routing_repair_certificate", in_local_routing<commands::local_routing_repair_certificate>),
    async("local_routing_set_project", in_local_routing<commands::local_routing_set_project>),
    async("local_routing_set_service", in_local_routing<commands::local_routing_set_service>),
    // Capture and request execution
    async("capture_clear_all", in_capture<commands::capture_clear_all>),
    async("capture_clear_project", in_capture<commands::capture_clear_project>),
    async("capture_control_state", in_capture<commands::capture_control_state>),
    async("capture_copy_detail", in_capture<commands::capture_copy_detail>),
    async("capture_delete", in_capture<commands::capture_delete>),
    async("capture_detail", in_capture<commands::capture_detail>),
    async("capture_export_curl", in_capture<commands::capture_export_curl>),
    async("capture_list", in_capture<commands::capture_list>),
    async("capture_set_paused", in_capture<commands::capture_set_paused>),
    async("capture_set_project_enabled", in_capture<commands::capture_set_project_enabled>),
    async("capture_stats", in_capture<commands::capture_stats>),
    async("request_execute", in_network<commands::request_execute>),
    async("request_replay", in_network<commands::request_replay>),
    async("websocket_inspector_detail", in_websocket_inspector<commands::websocket_inspector_detail>),
    async("websocket_inspector_disconnect", in_websocket_inspector<commands::websocket_inspector_disconnect>),
    // Project, group, domain and target commands
    async("device_list", in_control_plane<commands::device_list>),
    async("device_rename", in_control_plane<commands::device_rename>),
    async("domain_create", in_control_plane<commands::domain_create>),
    async("domain_delete", in_control_plane<commands::domain_delete>),
    async("domain_list", in_control_plane<commands::domain_list>),
    async("domain_update_routing", in_control_plane<commands::domain_update_routing>),
    async("group_create", in_control_plane<commands::group_create>),
    async("group_delete", in_control_plane<commands::group_delete>),
    async("group_update", in_control_plane<commands::group_update>),
    async("project_activate", in_control_plane<commands::project_activate>),
    async("project_create", in_control_plane<commands::project_create>),
    async("project_delete", in_control_plane<commands::project_delete>),
    async("project_get", in_control_plane<commands::project_get>),
    async("project_stop", in_control_plane<commands::project_stop>),
    async("project_target_delete", in_control_plane<commands::project_target_delete>),
    async("project_target_upsert", in_control_plane<commands::project_target_upsert>),
    async("project_tree_get", in_control_plane<commands::project_tree_get>),
    async("project_update", in_control_plane<commands::project_update>),
    // Domain access policy and project history
    async("domain_access_get", in_network<commands::domain_access_get>),
    async("domain_access_update", in_network<commands::domain_access_update>),
    async("domain_rule_create", in_network<commands::domain_rule_create>),
    async("domain_rule_delete", in_network<commands::domain_rule_delete>),
    async("domain_rule_update", in_network<commands::domain_rule_update>),
    async("domain_rules_list", in_network<commands::domain_rules_list>),
    async("project_activation_events", in_network<commands::project_activation_events>),
    async("project_device_history", in_network<commands::project_device_history>),
    async("target_probe", in_network<commands::target_probe>),
    // Document keyring
    async("document_key_authorization_approve", in_document_key<commands::document_key_authorization_approve>),
    async("document_key_authorization_reject", in_document_key<commands::document_key_authorization_reject>),
    async("document_key_authorization_request_create", in_document_key<commands::document_key_authorization_request_create>),
    async("document_key_authorizations_list", in_document_key<commands::document_key_authorizations_list>),
    async("document_key_device_register", in_document_key<commands::document_key_device_register>),
    async("document_key_elevation_issue", in_document_key<commands::document_key_elevation_issue>),
    async("document_key_elevation_sms_create", in_document_key<commands::document_key_elevation_sms_create>),
    async("document_key_elevation_state", in_document_key<commands::document_key_elevation_state>),
    async("document_key_envelope_unlock", in_document_key<commands::document_key_envelope_unlock>),
    async("document_keyring_get", in_document_key<commands::document_keyring_get>),
    async("document_keyring_initialize", in_document_key<commands::document_keyring_initialize>),
    // Document commands
    async("content_workspace_attach_existing", in_document<commands::content_workspace_attach_existing>),
    async("content_workspace_migrate", in_document<commands::content_workspace_migrate>),
    async("content_workspace_open_project", in_document<commands::content_workspace_open_project>),
    async("content_workspace_project_get", in_document<commands::content_workspace_project_get>),
    async("content_workspace_start_new", in_document<commands::content_workspace_start_new>),
    async("document_activation_preflight", in_document<commands::document_activation_preflight>),
    async("document_capture_import", in_document<commands::document_capture_import>),
    async("document_checkpoint_create", in_document<commands::document_checkpoint_create>),
    async("document_device_states", in_document<commands::document_device_states>),
    async("document_editor_acquire", in_document<commands::document_editor_acquire>),
    async("document_editor_release", in_document<commands::document_editor_release>),
    async("document_editor_transfer", in_document<commands::document_editor_transfer>),
    async("document_export", in_document<commands::document_export>),
    async("document_import_apply", in_document<commands::document_import_apply>),
    async("document_import_preflight", in_document<commands::document_import_preflight>),
    async("document_initialize", in_document<commands::document_initialize>),
    async("document_local_account_cleanup", in_document<commands::document_local_account_cleanup>),
    async("document_local_account_cleanup_preflight", in_document<commands::document_local_account_cleanup_preflight>),
    async("document_local_copy_cleanup", in_document<commands::document_local_copy_cleanup>),
    async("document_local_copy_cleanup_preflight", in_document<commands::document_local_copy_cleanup_preflight>),
    async("document_portal_open", in_document<commands::document_portal_open>),
    async("document_portal_update", in_document<commands::document_portal_update>),
    async("document_project_overview", in_document<commands::document_project_overview>),
    async("document_project_state", in_document<commands::document_project_state>),
    async("document_publish", in_document<commands::document_publish>),
    async("document_snippet_generate", in_document<commands::document_snippet_generate>),
    async("document_sync_request_create", in_document<commands::document_sync_request_create>),
    async("document_sync_request_get", in_document<commands::document_sync_request_get>),
    async("document_sync_settings_update", in_document<commands::document_sync_settings_update>),
    async("document_versions_list", in_document<commands::document_versions_list>),
    async("document_workspace_load", in_document<commands::document_workspace_load>),
    async("document_workspace_save", in_document<commands::document_workspace_save>),
    // Webhook inboxes and items
    async("webhook_inbox_create", in_webhook<commands::webhook_inbox_create>),
    async("webhook_inbox_delete", in_webhook<commands::webhook_inbox_delete>),
    async("webhook_inbox_get", in_webhook<commands::webhook_inbox_get>),
    async("webhook_inbox_update", in_webhook<commands::webhook_inbox_update>),
    async("webhook_inboxes_list", in_webhook<commands::webhook_inboxes_list>),
    async("webhook_item_delete", in_webhook<commands::webhook_item_delete>),
    async("webhook_item_get", in_webhook<commands::webhook_item_get>),
    async("webhook_items_batch_delete", in_webhook<commands::webhook_items_batch_delete>),
    async("webhook_items_list", in_webhook<commands::webhook_items_list>),
    async("webhook_secret_rotate", in_webhook<commands::webhook_secret_rotate>),
    // Webhook fallback routes, deliveries and replay
    async("webhook_deliveries_list", in_webhook<commands::webhook_deliveries_list>),
    async("webhook_fallback_route_create", in_webhook<commands::webhook_fallback_route_create>),
    async("webhook_fallback_route_delete", in_webhook<commands::webhook_fallback_route_delete>),
    async("webhook_fallback_route_set_enabled", in_webhook<commands::webhook_fallback_route_set_enabled>),
    async("webhook_fallback_route_update", in_webhook<commands::webhook_fallback_route_update>),
    async("webhook_fallback_routes_list", in_webhook<commands::webhook_fallback_routes_list>),
    async("webhook_replay", in_webhook<commands::webhook_replay>),
    // Notifications and realtime events
    async("announcement_dismiss", in_notification<commands::announcement_dismiss>),
    async("announcement_mark_read", in_notification<commands::announcement_mark_read>),
    async("notification_archive", in_notification<commands::notification_archive>),
    async("notification_center_get", in_notification<commands::notification_center_get>),
    async("notification_mark_all_read", in_notification<commands::notification_mark_all_read>),
    async("notification_mark_read", in_notification<commands::notification_mark_read>),
    async("notification_page_get", in_notification<commands::notification_page_get>),
    async("realtime_get_state", in_realtime<commands::realtime_get_state>),
    async("realtime_reconcile", in_realtime<commands::realtime_reconcile>),
    async("realtime_reconnect", in_realtime<commands::realtime_reconnect>),
    // Account, profile and legal documents
    async("account_avatar_content", in_profile<commands::account_avatar_content>),
    async("account_avatar_upload", in_profile<commands::account_avatar_upload>),
    async("account_password_change", in_account<commands::account_password_change>),
    async("account_phone_bind", in_account<commands::account_phone_bind>),
    async("account_phone_change", in_account<commands::account_phone_change>),
    async("account_phone_get", in_account<commands::account_phone_get>),
    async("account_phone_sms_create", in_account<commands::account_phone_sms_create>),
    async("account_phone_sms_verify", in_account<commands::account_phone_sms_verify>),
    async("account_profile_get", in_profile<commands::account_profile_get>),
    async("account_profile_update", in_profile<commands::account_profile_update>),
    async("legal_accept", in_legal<commands::legal_accept>),
    async("legal_public_documents", in_legal<commands::legal_public_documents>),
    async("legal_requirements", in_legal<commands::legal_requirements>),
    // Usage statistics
    async("usage_account_summary", in_usage<commands::usage_account_summary>),
    async("usage_account_timeseries", in_usage<commands::usage_account_timeseries>),
    async("usage_platform_overview", in_usage<commands::usage_platform_overview>),
    async("usage_project_summary", in_usage<commands::usage_project_summary>),
    async("usage_project_timeseries", in_usage<commands::usage_project_timeseries>),
    // Toolbox crypto, media and generator tools
    async("toolbox_execute", in_toolbox<commands::toolbox_execute>),
    // Desktop services
    async("client_releases_list", in_client_release<commands::client_releases_list>),
    async("diagnostics_run", in_diagnostics<commands::diagnostics_run>),
    async("internal_devtools_open", in_internal_devtools<commands::internal_devtools_open>),
    async("resource_usage_refresh", in_diagnostics<commands::resource_usage_refresh>),
    async("update_check", in_update<commands::update_check>),
    async("update_download_and_install", in_update<commands::update_download_and_install>),
};

// Sorts a copy, which leaves kCommands in its grouping by subsystem. New commands can therefore go
// wherever they read best; their place in the list has no effect on lookup.
constexpr auto sorted_by_length() {
  auto table = kCommands;
  std::sort(table.begin(), table.end(), [](const Entry& a, const Entry& b) {
    // Length decides first and bytes break the tie: app_quit (8) comes before agent_stop and
    // auth_login (10 each), and of those two agent_stop comes first. The tie-break also puts equal
    // names side by side, which the duplicate check in names_are_valid relies on.
    return a.name.size() != b.name.size() ? a.name.size() < b.name.size() : a.name < b.name;
  });
  return table;
}

// A constant with static storage, so the pointers that find hands out stay valid for the whole run
// and no start-up code has to fill it.
constexpr auto kTable = sorted_by_length();

// kFirst[n] is the index of the first name of n bytes or more; names of n bytes are
// kTable[kFirst[n]] to kTable[kFirst[n + 1] - 1].
constexpr auto first_by_length() {
  // Lengths 0 to 41 need 42 slots, and one more serves as the end mark of the longest names: find
  // reads kFirst[42] when it looks up a 41-byte name.
  std::array<std::size_t, kMaxNameBytes + 2> first{};
  std::size_t i = 0;
  for (std::size_t n = 0; n < first.size(); ++n) {
    while (i < kTable.size() && kTable[i].name.size() < n) ++i;
    // With one name of 8 bytes, none of 9 and two of 10, slot 8 holds 0, slots 9 and 10 hold 1 and
    // slot 11 holds 3, so length 9 gets an empty range. Once the names run out, i stays at the
    // table's size, which is a valid end but no entry.
    first[n] = i;
  }
  return first;
}

constexpr auto kFirst = first_by_length();

constexpr bool names_are_valid() {
  for (std::size_t i = 0; i < kTable.size(); ++i) {
    const std::string_view n = kTable[i].name;
    if (n.size() < kMinNameBytes || n.size() > kMaxNameBytes) return false;
    for (char c : n) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    // Looking at the neighbour is enough, as sorting has put equal names next to each other.
    // Without this check find would return the first of two equal entries and the second body
    // would never run. The first entry has no predecessor, hence the test on i.
    if (i > 0 && kTable[i - 1].name == n) return false;
  }
  return true;
}

// Adding or removing a command means changing this number in the same edit. The count alone would
// not notice one name replaced by a copy of another; the uniqueness check in the next assertion
// does.
static_assert(kCommands.size() == 188, "the table holds every command name once");
static_assert(names_are_valid(), "names are unique lower-case snake case of 8 to 41 bytes");

// Exact byte equality against the names of the same length only; allocates nothing.
const Entry* find(std::string_view name) {
  // Turns away the empty name and overlong ones with no comparison, and guards the reads below:
  // name.size() + 1 is at most 42, the last slot of kFirst.
  if (name.size() < kMinNameBytes || name.size() > kMaxNameBytes) return nullptr;
  // app_quit searches just entry 0, from kFirst[8] to kFirst[9]. A 9-byte name such as app_quits
  // gets the range 1 to 1 and falls through to null without comparing anything.
  for (std::size_t i = kFirst[name.size()]; i < kFirst[name.size() + 1]; ++i) {
    // Both sides are exactly name.size() bytes long here, so memcmp stays within each and neither
    // needs a terminating zero. A zero byte inside the incoming name is compared like any other.
    if (std::memcmp(kTable[i].name.data(), name.data(), name.size()) == 0) return &kTable[i];
  }
  return nullptr;
}

}  // namespace

// Returns whether the name is in this table; the command's own success or failure travels through
// the invocation's reply. An asynchronous body may still be running when this returns, so the app
// handle, which the task holds by reference, has to outlive it.
bool dispatch_command(AppHandle& app, Invocation& invocation) {
  const Entry* entry = find(invocation.name);
  // The invocation has not been moved from at this point, so the caller still owns it and can
  // answer for the unknown name.
  if (entry == nullptr) return false;
  if (entry->sync != nullptr) {
    // Takes the invocation over, so a true result leaves the caller's object moved from on this
    // path as on the asynchronous one. The local is destroyed on return, and the body has to be
    // done with it by then.
    Invocation owned = std::move(invocation);
    entry->sync(app, owned);
    return true;
  }
  // Nobody keeps the task: it replies on its own and is never cancelled by the dispatcher.
  app.runtime().spawn(entry->async(app, std::move(invocation)));
  return true;
}

// Starts nothing. It uses the same lookup as dispatch_command, so the kind it reports is the path
// a dispatch of that name would take, and nullopt matches a dispatch that returns false.
std::optional<CommandKind> command_kind(std::string_view name) {
  const Entry* entry = find(name);
  if (entry == nullptr) return std::nullopt;
  // Looking at one pointer is enough, because the two factories leave exactly one of them set.
  return entry->sync != nullptr ? CommandKind::synchronous : CommandKind::asynchronous;
}

// The names come in the table's order, by length and then by bytes, beginning app_quit,
// agent_stop, auth_login, and not in the subsystem order of kCommands.
std::span<const std::string_view> command_names() {
  // In kTable the names are separated by function pointers, so a span needs this copy of the views
  // alone. The array is static because the span owns nothing and would dangle over a local one;
  // the first call fills it, once even if threads race.
  static const auto names = [] {
    std::array<std::string_view, kTable.size()> out{};
    for (std::size_t i = 0; i < kTable.size(); ++i) out[i] = kTable[i].name;
    return out;
  }();
  return names;
}

// The result holds nothing but the addresses of the three functions and is a compile-time
// constant, so it can be used at any point, even while other statics are being initialised.
const ipc::OwnCommands& own_commands() {
  static constexpr ipc::OwnCommands own{dispatch_command, command_kind, command_names};
  return own;
}

// Built at the first call and shared by the later ones, since the set of commands cannot change
// while the program runs. If the build throws, the exception reaches that caller and the next call
// tries again.
const ipc::PermissionTable& permission_table() {
  static const ipc::PermissionTable table = ipc::build_permission_table(own_commands());
  return table;
}

}  // namespace vuru::desktop::commands
