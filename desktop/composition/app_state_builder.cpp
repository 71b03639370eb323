/*
 * Turns an AppStateOptions into an AppState. build_parts makes the services in sequence, each step
 * using the shared pointers that earlier steps stored in AppStateParts, and collects start-up
 * notices on the way; a step that fails ends the build with its error. build_app_state then makes
 * the services const, fills the shell-services slot with the variants for a state without a
 * window, and hands services and notices to the state. The program, headless and test entries
 * differ in the options they pass, not in the build. A record file moved aside during the start
 * becomes a notice, one moved aside later an event.
 */
#include "desktop/composition/app_state_builder.hpp"

#include <cstdlib>

#include "core/api/client_environment.hpp"
#include "core/api_document/agent_documents.hpp"
#include "core/api_document/portal_serving.hpp"
#include "core/api_document/service.hpp"
#include "core/common/blocking_pool.hpp"
#include "core/content_workspace/workspace.hpp"
#include "core/device_identity/device_identity.hpp"
#include "core/devices/device_lifecycle_manager.hpp"
#include "core/devices/identity_reset.hpp"
#include "core/document_keyring/service.hpp"
#include "core/legal/legal_service.hpp"
#include "core/local_routing/state_file.hpp"
#include "core/local_routing/system_proxy.hpp"
#include "core/log/log.hpp"
#include "core/sync/async_rw_gate.hpp"
#include "core/toolbox/tool_pool.hpp"
#include "core/toolbox/exchange_rate.hpp"
#include "desktop/app_state/dialog_grants.hpp"
#include "desktop/app_state/project_content.hpp"
#include "desktop/composition/shell_services.hpp"
#include "desktop/local_routing/local_routing_manager.hpp"
#include "desktop/realtime/realtime_control.hpp"
#include "platform/credential_store_in_memory.hpp"
#include "platform/credential_store_secret_service.hpp"
#include "platform/data_folder.hpp"
#include "platform/proxy_settings_gsettings.hpp"
#include "platform/root_certificate_store_nss.hpp"
#include "platform/workspace_target.hpp"

namespace vuru::desktop::composition {
namespace {

constexpr std::string_view kExchangeRatePath = "api/v1/toolbox/exchange-rates/latest";

// The returned fetch shares ownership of the session service, so it can run long after this call.
// Its body is a coroutine that reads auth from the closure and not from its own frame: whoever
// calls the fetch must keep it alive until the awaitable has finished.
core::toolbox::RateTableFetch exchange_rate_fetch(std::shared_ptr<core::auth::AuthManager> auth) {
  return [auth = std::move(auth)]() -> boost::asio::awaitable<core::CoreResult<core::toolbox::ExchangeRateLatestResponse>> {
    // A named request: g++ 12 destroys a braced temporary argument of an awaited call twice.
    core::api::ApiRequest request{"GET", std::string(kExchangeRatePath), std::nullopt, {}, {}, std::nullopt};
    co_return co_await auth->authorized_json<core::toolbox::ExchangeRateLatestResponse>(std::move(request));
  };
}

// The profile's compact JSON as a value whose members keep their written order.
core::CoreResult<boost::json::value> product_json(const core::api::ProductProfile& profile) {
  auto value = core::json::parse_value(profile.serialize(), core::json::MemberOrder::as_written);
  if (!value) return std::move(value).error();
  return std::move(value).value();
}

// What the build makes: the services, and what their start found that the window shows.
struct AppStateParts {
  // Filled field by field in build_parts and then moved into a const AppServices; what changes
  // after that sits behind the shared slots and services it points to.
  AppServices services;
  // In build order: realtime cursors, settings, workspace, local routing. A start that found
  // nothing leaves it empty.
  std::vector<StartupNotice> startup_notices;
};

StartupNotice warning(std::string code, std::string message) { return StartupNotice{"warning", std::move(code), std::move(message)}; }

// Tells the window, as the start's notice would, that a write of the running client found a
// folder or other entry where the record file `path` belongs and set it aside; `after` says what
// the write then did.
std::function<void(const std::filesystem::path&)> set_aside_while_running(events::EventSender sender, std::string code,
                                                                          std::string what, std::filesystem::path path,
                                                                          std::string after) {
  // Everything is captured by value because the listener outlives this call, and the strings are
  // copied on each run because it can fire more than once.
  return [sender = std::move(sender), code = std::move(code), what = std::move(what), path = std::move(path),
          after = std::move(after)](const std::filesystem::path& aside) {
    // The aside path is known only when the listener runs. With what "桌面设置文件", path
    // /d/settings.json and aside /d/old, the text reads "桌面设置文件 /d/settings.json 的位置上不是普通文件，已移到
    // /d/old；" followed by after, which therefore has to be a complete closing sentence.
    sender.send(events::AppEvent::notification(
        {"warning", code, what + " " + path.string() + " 的位置上不是普通文件，已移到 " + aside.string() + "；" + after}));
  };
}

// Reads parts.services.events and adds to parts.startup_notices, but leaves
// parts.services.realtime to the caller, so a failed creation leaves no half-set service behind.
core::CoreResult<std::shared_ptr<RealtimeControl>> build_realtime(AppStateParts& parts,
                                                                  const core::api::ClientEnvironment& environment,
                                                                  std::shared_ptr<core::auth::AuthManager> auth,
                                                                  core::realtime::RealtimeManagerOptions options,
                                                                  const std::optional<std::filesystem::path>& data_folder) {
  // A cursor path given by the caller wins. With a data folder of /d the default is
  // /d/realtime/cursors-v1.json; with no data folder either, the option stays empty and is passed
  // on that way.
  if (!options.cursor_path && data_folder) options.cursor_path = *data_folder / "realtime" / "cursors-v1.json";
  VURU_TRY(manager, core::realtime::RealtimeManager::create(environment, std::move(auth), std::move(options)));
  auto& cursors = manager->cursor_store();
  // The listener can only be set once the manager exists, so it covers writes from here on. What
  // creation itself moved aside is read from set_aside_to below.
  cursors.set_set_aside_listener(set_aside_while_running(parts.services.events, "REALTIME_CURSORS_SET_ASIDE", "实时消息进度文件",
                                                         cursors.path(), "进度已重新保存。"));
  if (const auto& aside = cursors.set_aside_to()) {
    parts.startup_notices.push_back(warning(
        "REALTIME_CURSORS_SET_ASIDE", "实时消息进度文件 " + cursors.path().string() + " 无法读取，已移到 " + aside->string() +
                                          "；客户端会重新读取全部数据，不会漏掉变化。"));
  }
  // Moving the shared pointer hands over ownership without moving the manager, so its cursor store
  // and the listener set on it stay in place. The pointer is converted to the interface type
  // first, which leaves a single conversion into the result.
  return std::shared_ptr<RealtimeControl>(std::make_shared<realtime::ManagerRealtime>(std::move(manager)));
}

// Call only after services.content_workspace is set, as it is dereferenced here. It takes over the
// notices from opening the workspace; later ones arrive through the notice listener.
void add_workspace_notices(AppStateParts& parts) {
  for (const auto& notice : parts.services.content_workspace->startup_notices()) {
    parts.startup_notices.push_back(warning(notice.code, notice.message));
  }
}

// What the user can do when local routing could not start: the lease of a crashed run is kept,
// as it records the proxy settings to put back.
StartupNotice local_routing_unavailable(const std::string& error, const std::optional<std::filesystem::path>& folder) {
  // The same choice of folder as the manager's: the one from the options first, otherwise the
  // default location. If that gives no path, the message falls back to the bare file name.
  const auto lease = folder ? std::optional(*folder / core::local_routing::kProxyLeaseFile)
                            : core::local_routing::local_routing_file(core::local_routing::kProxyLeaseFile);
  const std::string lease_text = lease ? lease->string() : std::string(core::local_routing::kProxyLeaseFile);
  return warning("LOCAL_ROUTING_START_FAILED",
                 "本机路由未能启动，本次保持关闭：" + error + "。代理恢复记录 " + lease_text +
                     " 已保留，它记录了上次运行前的系统代理设置。请退出客户端后运行“vexlin-vuru --cleanup-local-routing”"
                     "恢复系统代理（无法读取的恢复记录会被移到一旁，仍指向本客户端的代理设置会被关闭），"
                     "或在系统设置中把网络代理改回原来的设置。");
}

// Creating the manager puts back proxy settings a crashed run left. It starts from the setting as
// it is now; later changes reach it through its commands.
std::shared_ptr<LocalRoutingControl> build_local_routing(AppStateParts& parts, AppStateOptions& options) {
  // The agent host, settings, credential store and event sender must be in parts.services by now.
  // The setting is read into a local because both outcomes need it: the manager as its desired
  // state, and the idle control when creation fails.
  const bool routing_desired = parts.services.settings->current().local_routing_desired_enabled;
  local_routing::LocalRoutingDependencies deps;
  deps.request_debugger = parts.services.agent_host->request_debugger();
  deps.desired_enabled = routing_desired;
  deps.events = parts.services.events;
  deps.credentials = parts.services.credential_store;
  deps.roots = options.root_certificates ? std::move(options.root_certificates)
                                         : std::make_shared<platform::InMemoryRootCertificateStore>();
  deps.proxy_settings = options.proxy_settings ? std::move(options.proxy_settings)
                                               : std::make_shared<platform::InMemoryProxySettings>();
  // Copied, not moved like the two stores above, because the failure notice at the end names the
  // lease file in this folder.
  deps.folder = options.local_routing_folder;
  deps.ports_for_test = options.local_routing_ports_for_test;
  auto manager = local_routing::LocalRoutingManager::create(std::move(deps));
  if (manager) {
    const auto& preferences = (*manager)->preferences_path();
    (*manager)->set_preferences_set_aside_listener(set_aside_while_running(
        parts.services.events, "LOCAL_ROUTING_PREFERENCES_SET_ASIDE", "本机路由项目偏好文件", preferences,
        "项目选择已重新保存。"));
    // Creation reads the preferences before a listener can be attached, so a file it moved aside
    // is reported here as a start-up notice.
    if (const auto& aside = (*manager)->preferences_set_aside_to()) {
      parts.startup_notices.push_back(warning(
          "LOCAL_ROUTING_PREFERENCES_SET_ASIDE",
          "本机路由项目偏好文件已损坏，已移到 " + aside->string() + "；本机路由的项目选择已重置，请重新选择要走本机路由的项目。"));
    }
    return std::move(manager).value();
  }
  // The client still runs without local routing; the clean-up switch remains the way out.
  core::log::error(core::log::kDesktopTarget, "本机路由初始化失败", {{"error", manager.error()}});
  // A failure here becomes a notice instead of an error, so the rest of the application starts.
  // The idle control fills the service's place, which means that callers need no null check, and
  // it is told the stored setting.
  parts.startup_notices.push_back(local_routing_unavailable(manager.error(), options.local_routing_folder));
  return std::make_shared<IdleLocalRouting>(routing_desired);
}

// The process's pools: never destroyed, so no exit path waits for work in hand; the state holds
// them without owning them.
std::shared_ptr<core::BlockingPool> process_blocking_pool() {
  // Aliasing an empty shared_ptr gives a pointer that is non-null but owns nothing: copies delete
  // nothing when they go. Its use count is 0 and a weak_ptr made from it is expired from the
  // start, so test the pointer itself and not the count.
  return std::shared_ptr<core::BlockingPool>(std::shared_ptr<void>{}, &core::BlockingPool::shared());
}

std::shared_ptr<core::toolbox::ToolPool> process_toolbox_pool() {
  // The static is initialised once, even when threads race to the first call, and the thread count
  // is read only then. Because it is a plain pointer, no destructor runs for the pool at exit and
  // its threads are not joined.
  static auto* pool = new core::toolbox::ToolPool(core::toolbox::ToolPool::default_thread_count());
  return std::shared_ptr<core::toolbox::ToolPool>(std::shared_ptr<void>{}, pool);
}

// The order of the steps is a dependency order: identity before session, session before keyring,
// profile and realtime, settings before workspace, workspace before documents, and all of these
// before the agent host and local routing. Several options are moved from as they are used, so a
// step put in a new place must not read an option that an earlier step has emptied.
core::CoreResult<AppStateParts> build_parts(AppStateOptions options) {
  AppStateParts parts;
  // A reference into parts, so the helpers that take parts see the services set so far.
  AppServices& services = parts.services;
  services.toolbox.uuid_v7_ids = std::make_shared<core::MonotonicUuidV7>();
  services.human_grants = std::make_shared<core::auth_flows::HumanGrantStore>();
  services.webhook_secret_headers = std::make_shared<core::webhook_inbox::SecretHeaderMemory>();
  services.dialog_grants = std::make_shared<DialogPathGrants>();
  // Empty during the build. build_app_state sets it at the end, and setup can replace the content
  // later without touching the const services that hold the slot.
  services.shell_services = std::make_shared<SharedSlot<ShellServices>>();
  services.project_content = std::make_shared<SharedSlot<ProjectContentControl>>();
  services.resource_usage = std::make_shared<LatestResourceUsage>();
  services.credential_store = std::move(options.credential_store);
  // The one required option. The check looks at the service field because the option is empty
  // after the move.
  if (!services.credential_store) return core::CoreError::invalid_config("缺少安全存储");
  services.device_signal_root = std::move(options.device_signal_root);
  services.volume_facts =
      options.volume_facts ? std::move(options.volume_facts) : std::make_shared<const platform::VolumeFacts>();
  services.blocking_pool = options.blocking_pool ? std::move(options.blocking_pool) : process_blocking_pool();
  services.toolbox.blocking_pool = options.toolbox_pool ? std::move(options.toolbox_pool) : process_toolbox_pool();

  // A purge of this device leaves a marker beside the settings file; the purged identity is then
  // replaced instead of loaded, even when its deletion from secure storage failed.
  const auto data_folder =
      options.settings ? std::optional(options.settings->path().parent_path()) : platform::vuru_data_folder();
  // Without a data folder there is no place for a marker, so the identity is simply loaded or
  // created. The settings option is only read here for its folder (/d/settings.json gives /d); it
  // is moved into the services further down.
  auto loaded = data_folder ? core::devices::load_or_reset_identity(*services.credential_store,
                                                                    core::device_identity::secure_storage_entry(),
                                                                    core::devices::identity_reset_marker(*data_folder))
                            : core::device_identity::load_or_create(*services.credential_store,
                                                                    core::device_identity::secure_storage_entry());
  VURU_TRY(identity, std::move(loaded));
  services.device_identity = std::move(identity);

  // Passed unmoved to the session service, the REST client and realtime, and moved only into the
  // agent host, its last user. Keep that order when adding a step that needs it.
  VURU_TRY(environment, core::api::ClientEnvironment::resolve(options.profile));
  services.environment_id = std::string(options.profile.environment_id);
  services.profile = options.profile;
  VURU_TRY(product, product_json(options.profile));
  services.product = std::move(product);

  // Made once and shared: the device manager, keyring, profile service, exchange-rate fetch,
  // realtime, documents and agent host all receive this same session service, so they work on one
  // session. It needs the identity, which is why that is loaded first.
  VURU_TRY(auth, core::auth::AuthManager::create(environment, services.device_identity, services.credential_store,
                                                 std::move(options.auth)));
  services.auth_manager = std::move(auth);
  services.device_manager = std::make_shared<core::devices::DeviceLifecycleManager>(services.auth_manager);
  services.document_keyring = std::make_shared<core::document_keyring::DocumentKeyringService>(services.auth_manager,
                                                                                             services.credential_store);

  VURU_TRY(profile_service, core::profile::ProfileService::build_avatar_http_client(
                                services.auth_manager, std::move(options.profile_service)));
  services.profile_service = std::move(profile_service);
  services.legal_texts = std::make_shared<core::legal::FetchedLegalTexts>();

  VURU_TRY(client, core::api::ApiClient::new_for_app_state(environment, std::move(options.api)));
  services.api_client = std::make_shared<const core::api::ApiClient>(std::move(client));

  // A given path yields a cache directly, with no error to pass on. Without one the cache finds
  // its own place, which can fail, and that failure ends the build.
  if (options.exchange_rate_cache_path) {
    services.toolbox.exchange_rates = core::toolbox::ExchangeRateCache::at_path(
        *options.exchange_rate_cache_path, exchange_rate_fetch(services.auth_manager));
  } else {
    VURU_TRY(cache, core::toolbox::ExchangeRateCache::create(exchange_rate_fetch(services.auth_manager)));
    services.toolbox.exchange_rates = std::move(cache);
  }

  // A control handed in by the caller bypasses the cursor file altogether: realtime_options is
  // ignored and neither the listener nor the start-up notice for cursors is set up.
  if (options.realtime) {
    services.realtime = std::move(options.realtime);
  } else {
    // data_folder stands in for the settings' folder because the settings are loaded only in the
    // next step.
    VURU_TRY(realtime, build_realtime(parts, environment, services.auth_manager, std::move(options.realtime_options),
                                      data_folder));
    services.realtime = std::move(realtime);
  }

  if (options.settings) {
    services.settings = std::move(options.settings);
  } else {
    VURU_TRY(store, settings::SettingsStore::load());
    services.settings = std::move(store);
  }
  // Reported here for both a store loaded above and one handed in, since either may have been
  // opened before a listener was attached.
  if (const auto& aside = services.settings->set_aside_to()) {
    parts.startup_notices.push_back(warning("DESKTOP_SETTINGS_SET_ASIDE", "桌面设置文件 " + services.settings->path().string() +
                                                                              " 的位置上不是普通文件，已移到 " + aside->string() +
                                                                              "；本次使用默认设置，修改设置时会重新保存。"));
  }
  // Attached after the check above, so what loading moved aside is told once, as a notice, and
  // what a later write moves aside is told as an event.
  services.settings->set_set_aside_listener(set_aside_while_running(services.events, "DESKTOP_SETTINGS_SET_ASIDE", "桌面设置文件",
                                                                    services.settings->path(), "设置已重新保存。"));

  // The workspace pointer lives beside settings.json, so two instances with their own data folders
  // never share one.
  VURU_TRY(workspace, core::content_workspace::ContentWorkspace::open_for_environment(
                          services.settings->path().parent_path(), std::string(kContentWorkspaceEnvironment)));
  services.content_workspace = std::move(workspace);
  add_workspace_notices(parts);
  // Captures a copy of the event sender and not the services or the workspace. The workspace keeps
  // this listener, so capturing its own shared pointer would form a cycle that is never freed.
  services.content_workspace->set_notice_listener([sender = services.events](const core::content_workspace::WorkspaceNotice& notice) {
    sender.send(events::AppEvent::notification({"warning", notice.code, notice.message}));
  });
  VURU_TRY(documents, core::api_document::ApiDocumentService::build(
                          services.auth_manager, services.document_keyring, services.content_workspace,
                          services.credential_store, {std::move(options.documents_extra_ca_pem)}));
  services.document_service = std::move(documents);
  // One gate for both users of the document service: the agent's document service below gets it
  // here, and the document commands get the same object through their context. A second gate would
  // not hold one back while the other works.
  services.document_gate = std::make_shared<core::sync::AsyncRwGate>();
  // Both defaults have to be in place before options.agent is moved into the agent host. A test
  // that supplies its own keeps it.
  if (!options.agent.documents) {
    options.agent.documents =
        std::make_shared<core::api_document::AgentDocumentService>(services.document_service, services.document_gate);
  }
  if (!options.agent.portal) {
    options.agent.portal = std::make_shared<core::api_document::DocumentPortalServer>(services.document_service);
  }

  services.agent_host = std::make_shared<lifecycle::AgentHost>(
      std::move(environment), services.auth_manager, services.device_identity, services.events,
      std::move(options.agent));

  // Local routing comes last: it puts back what a crashed run left as soon as it exists.
  services.local_routing =
      options.local_routing ? std::move(options.local_routing) : build_local_routing(parts, options);
  return parts;
}

// Leaves proxy_settings and root_certificates null, which makes build_local_routing choose
// in-memory stores.
AppStateOptions headless_options(std::shared_ptr<settings::SettingsStore> settings) {
  AppStateOptions options;
  options.credential_store = std::make_shared<platform::InMemoryCredentialStore>();
  options.settings = std::move(settings);
  // Beside the settings file, so a state without a desktop never touches the user's cache folder.
  if (options.settings) {
    // Both paths come from the store that was just moved into the options. Settings at
    // /t/settings.json give /t/exchange-rates.json and /t/local-routing.
    options.exchange_rate_cache_path = options.settings->path().parent_path() / "exchange-rates.json";
    options.local_routing_folder = options.settings->path().parent_path() / "local-routing";
  }
  return options;
}

}  // namespace

core::CoreResult<std::shared_ptr<AppState>> build_app_state(AppStateOptions options) {
  VURU_TRY(parts, build_parts(std::move(options)));
  // From here the services are const: the set of pointers is fixed and can be shared without a
  // lock, while slots such as shell_services can still be set through them.
  auto services = std::make_shared<const AppServices>(std::move(parts.services));
  // Runs after the build because make_shell_services reads the finished services. It also means
  // that the slot is filled before anyone can get hold of the state.
  services->shell_services->set(make_shell_services(*services, std::make_shared<notifications::UnavailableNotifier>(),
                                                    std::make_shared<notifications::NoWindowProbe>()));
  return std::make_shared<AppState>(std::move(services), std::move(parts.startup_notices));
}

core::CoreResult<std::shared_ptr<AppState>> build_app_state() {
  // No settings are given, so build_parts takes the platform's data folder for the identity marker
  // and loads the settings file itself.
  AppStateOptions options;
  options.credential_store = std::make_shared<platform::SecretServiceCredentialStore>();
  options.proxy_settings = std::make_shared<platform::LinuxProxySettings>();
  options.root_certificates = std::make_shared<platform::NssRootCertificateStore>(
      platform::NssRootCertificateStore::default_database_folder().value_or(""));
  return build_app_state(std::move(options));
}

// Settings are loaded here and not left to build_parts, because headless_options derives the cache
// and local-routing paths from them.
core::CoreResult<std::shared_ptr<AppState>> build_headless_app_state(std::shared_ptr<settings::SettingsStore> settings) {
  if (!settings) {
    VURU_TRY(store, settings::SettingsStore::load());
    settings = std::move(store);
  }
  return build_app_state(headless_options(std::move(settings)));
}

// Hands the settings on as they are. With null, headless_options sets no paths, and build_parts
// loads the settings and uses the default locations.
std::shared_ptr<AppState> headless_app_state_for_test(std::shared_ptr<settings::SettingsStore> settings) {
  auto state = build_app_state(headless_options(std::move(settings)));
  if (!state) {
    core::log::error(core::log::kDesktopTarget, "应用状态无法创建", {{"error", state.error().display()}});
    std::abort();
  }
  return std::move(state).value();
}

}  // namespace vuru::desktop::composition
