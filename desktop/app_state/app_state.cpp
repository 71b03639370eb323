#include "desktop/app_state/app_state.hpp"
#include "desktop/realtime/realtime_control.hpp"

#include <cstdlib>
#include <mutex>

#include "core/api_document/agent_documents.hpp"
#include "core/api_document/portal_serving.hpp"
#include "core/api_document/service.hpp"
#include "core/common/text.hpp"
#include "core/content_workspace/workspace.hpp"
#include "core/devices/identity_reset.hpp"
#include "core/log/log.hpp"
#include "core/project_tree/records.hpp"
#include "platform/credential_store_in_memory.hpp"
#include "platform/credential_store_secret_service.hpp"
#include "platform/data_folder.hpp"
#include "platform/proxy_settings_gsettings.hpp"
#include "platform/root_certificate_store_nss.hpp"
#include "desktop/local_routing/local_routing_manager.hpp"

namespace vuru::desktop {
namespace {

constexpr std::string_view kExchangeRatePath = "api/v1/toolbox/exchange-rates/latest";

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

}  // namespace

struct AppState::Parts {
  std::shared_ptr<platform::CredentialStore> credential_store;
  std::shared_ptr<const core::device_identity::DeviceIdentity> device_identity;
  std::string environment_id;
  boost::json::value product;
  std::shared_ptr<core::auth::AuthManager> auth_manager;
  std::shared_ptr<const core::api::ApiClient> api_client;
  std::shared_ptr<core::toolbox::ExchangeRateCache> exchange_rate_cache;
  std::shared_ptr<RealtimeControl> realtime;
  events::EventSender events{events::kEventChannelCapacity};
  std::shared_ptr<settings::SettingsStore> settings;
  std::shared_ptr<lifecycle::AgentLifecycle> agent_lifecycle;
  std::shared_ptr<LocalRoutingControl> local_routing;
  std::shared_ptr<core::profile::ProfileService> profile_service;
  std::shared_ptr<core::document_keyring::DocumentKeyringService> document_keyring;
  std::shared_ptr<core::content_workspace::ContentWorkspace> content_workspace;
  std::shared_ptr<core::api_document::ApiDocumentService> document_service;
  std::shared_ptr<core::sync::AsyncRwGate> document_gate = std::make_shared<core::sync::AsyncRwGate>();
  std::filesystem::path device_signal_root;
};

core::CoreResult<AppState::Parts> AppState::build_parts(AppStateOptions options) {
  Parts parts;
  parts.credential_store = std::move(options.credential_store);
  if (!parts.credential_store) return core::CoreError::invalid_config("缺少安全存储");
  parts.device_signal_root = std::move(options.device_signal_root);

  // A purge of this device leaves a marker beside the settings file; the purged identity is then
  // replaced instead of loaded, even when its deletion from secure storage failed.
  const auto data_folder =
      options.settings ? std::optional(options.settings->path().parent_path()) : platform::vuru_data_folder();
  auto loaded = data_folder ? core::devices::load_or_reset_identity(*parts.credential_store,
                                                                    core::device_identity::secure_storage_entry(),
                                                                    core::devices::identity_reset_marker(*data_folder))
                            : core::device_identity::load_or_create(*parts.credential_store,
                                                                    core::device_identity::secure_storage_entry());
  VURU_TRY(identity, std::move(loaded));
  parts.device_identity = std::move(identity);

  VURU_TRY(environment, core::api::ClientEnvironment::resolve(options.profile));
  parts.environment_id = std::string(options.profile.environment_id);
  VURU_TRY(product, product_json(options.profile));
  parts.product = std::move(product);

  VURU_TRY(auth, core::auth::AuthManager::create(environment, parts.device_identity, parts.credential_store,
                                                 std::move(options.auth)));
  parts.auth_manager = std::move(auth);
  parts.document_keyring =
      std::make_shared<core::document_keyring::DocumentKeyringService>(parts.auth_manager, parts.credential_store);

  VURU_TRY(profile_service, core::profile::ProfileService::build_avatar_http_client(
                                parts.auth_manager, std::move(options.profile_service)));
  parts.profile_service = std::move(profile_service);

  VURU_TRY(client, core::api::ApiClient::new_for_app_state(environment, std::move(options.api)));
  parts.api_client = std::make_shared<const core::api::ApiClient>(std::move(client));

  if (options.exchange_rate_cache_path) {
    parts.exchange_rate_cache = core::toolbox::ExchangeRateCache::at_path(*options.exchange_rate_cache_path,
                                                                          exchange_rate_fetch(parts.auth_manager));
  } else {
    VURU_TRY(cache, core::toolbox::ExchangeRateCache::create(exchange_rate_fetch(parts.auth_manager)));
    parts.exchange_rate_cache = std::move(cache);
  }

  if (options.realtime) {
    parts.realtime = std::move(options.realtime);
  } else {
    core::realtime::RealtimeManagerOptions realtime_options = std::move(options.realtime_options);
    if (!realtime_options.cursor_path && data_folder) {
      realtime_options.cursor_path = *data_folder / "realtime" / "cursors-v1.json";
    }
    VURU_TRY(manager, core::realtime::RealtimeManager::create(environment, parts.auth_manager, std::move(realtime_options)));
    parts.realtime = std::make_shared<realtime::ManagerRealtime>(std::move(manager));
  }

  if (options.settings) {
    parts.settings = std::move(options.settings);
  } else {
    VURU_TRY(store, settings::SettingsStore::load());
    parts.settings = std::move(store);
  }

  // The workspace pointer lives beside settings.json, so two instances with their own data folders
  // never share one.
  VURU_TRY(workspace, core::content_workspace::ContentWorkspace::open_for_environment(
                          parts.settings->path().parent_path(), std::string(kContentWorkspaceEnvironment)));
  parts.content_workspace = std::move(workspace);
  VURU_TRY(documents, core::api_document::ApiDocumentService::build(parts.auth_manager, parts.document_keyring,
                                                                   parts.content_workspace, parts.credential_store,
                                                                   {std::move(options.documents_extra_ca_pem)}));
  parts.document_service = std::move(documents);
  if (!options.agent.documents) {
    options.agent.documents =
        std::make_shared<core::api_document::AgentDocumentService>(parts.document_service, parts.document_gate);
  }
  if (!options.agent.portal) {
    options.agent.portal = std::make_shared<core::api_document::DocumentPortalServer>(parts.document_service);
  }

  parts.agent_lifecycle = std::make_shared<lifecycle::AgentLifecycle>(
      std::move(environment), parts.auth_manager, parts.device_identity, parts.events, std::move(options.agent));

  // Local routing comes last: creating its manager puts back proxy settings a crashed run left.
  // It starts from the setting as it is now; later changes reach it through its commands.
  const bool routing_desired = parts.settings->current().local_routing_desired_enabled;
  if (options.local_routing) {
    parts.local_routing = std::move(options.local_routing);
  } else {
    local_routing::LocalRoutingDependencies deps;
    deps.request_debugger = parts.agent_lifecycle->request_debugger();
    deps.desired_enabled = routing_desired;
    deps.events = parts.events;
    deps.credentials = parts.credential_store;
    deps.roots = options.root_certificates ? std::move(options.root_certificates)
                                           : std::make_shared<platform::InMemoryRootCertificateStore>();
    deps.proxy_settings = options.proxy_settings ? std::move(options.proxy_settings)
                                                 : std::make_shared<platform::InMemoryProxySettings>();
    deps.folder = std::move(options.local_routing_folder);
    auto manager = local_routing::LocalRoutingManager::create(std::move(deps));
    if (manager) {
      parts.local_routing = std::move(manager).value();
    } else {
      // The client still runs without local routing; the clean-up switch remains the way out.
      core::log::error(core::log::kDesktopTarget, "本机路由初始化失败", {{"error", manager.error()}});
      parts.local_routing = std::make_shared<IdleLocalRouting>(routing_desired);
    }
  }
  return parts;
}

core::CoreResult<std::shared_ptr<AppState>> AppState::create() {
  AppStateOptions options;
  options.credential_store = std::make_shared<platform::SecretServiceCredentialStore>();
  options.proxy_settings = std::make_shared<platform::LinuxProxySettings>();
  options.root_certificates = std::make_shared<platform::NssRootCertificateStore>(
      platform::NssRootCertificateStore::default_database_folder().value_or(""));
  return create(std::move(options));
}

core::CoreResult<std::shared_ptr<AppState>> AppState::create(AppStateOptions options) {
  VURU_TRY(parts, build_parts(std::move(options)));
  return std::shared_ptr<AppState>(new AppState(std::move(parts)));
}

namespace {

AppStateOptions headless_options(std::shared_ptr<settings::SettingsStore> settings) {
  AppStateOptions options;
  options.credential_store = std::make_shared<platform::InMemoryCredentialStore>();
  options.settings = std::move(settings);
  // Beside the settings file, so a state without a desktop never touches the user's cache folder.
  if (options.settings) {
    options.exchange_rate_cache_path = options.settings->path().parent_path() / "exchange-rates.json";
    options.local_routing_folder = options.settings->path().parent_path() / "local-routing";
  }
  return options;
}

}  // namespace

core::CoreResult<std::shared_ptr<AppState>> AppState::create_headless(std::shared_ptr<settings::SettingsStore> settings) {
  if (!settings) {
    VURU_TRY(store, settings::SettingsStore::load());
    settings = std::move(store);
  }
  return create(headless_options(std::move(settings)));
}

AppState::AppState(std::shared_ptr<settings::SettingsStore> settings)
    : AppState([&settings] {
        auto parts = build_parts(headless_options(std::move(settings)));
        if (!parts) {
          core::log::error(core::log::kDesktopTarget, "应用状态无法创建", {{"error", parts.error().display()}});
          std::abort();
        }
        return std::move(parts).value();
      }()) {}

AppState::AppState(Parts parts)
    : credential_store_{std::move(parts.credential_store)},
      device_identity_{std::move(parts.device_identity)},
      environment_id_{std::move(parts.environment_id)},
      product_(std::move(parts.product)),  // parentheses: braces would make a one-element array
      auth_manager_{std::move(parts.auth_manager)},
      api_client_{std::move(parts.api_client)},
      exchange_rate_cache_{std::move(parts.exchange_rate_cache)},
      agent_lifecycle_{std::move(parts.agent_lifecycle)},
      realtime_{std::move(parts.realtime)},
      events_{std::move(parts.events)},
      settings_{std::move(parts.settings)},
      local_routing_{std::move(parts.local_routing)},
      keyring_service_{std::move(parts.document_keyring)},
      content_workspace_{std::move(parts.content_workspace)},
      document_service_{std::move(parts.document_service)},
      auth_state_{core::auth::initializing_status()},
      profile_service_{std::move(parts.profile_service)},
      legal_texts_{std::make_shared<core::legal::FetchedLegalTexts>()},
      document_keyring_(initial_document_keyring_status()),
      device_signal_root_{std::move(parts.device_signal_root)} {
  document_workspace_gate_ = std::move(parts.document_gate);
}

ResourceUsageSnapshot AppState::latest_resource_usage() const {
  return latest_resource_usage_.read_or(std::nullopt).value_or(ResourceUsageSnapshot{});
}

void AppState::set_latest_resource_usage(const ResourceUsageSnapshot& sample) {
  latest_resource_usage_.with_write([&](std::optional<ResourceUsageSnapshot>& latest) { latest = sample; });
}

AuthStateSnapshot AppState::auth_state() const {
  std::shared_lock lock{auth_state_mutex_};
  return auth_state_;
}

void AppState::set_session_status(AuthStateSnapshot status) {
  {
    std::unique_lock lock{auth_state_mutex_};
    auth_state_ = status;
  }
  publish_record(events::EventKind::auth_state, status);
}

bool AppState::is_online_mode() const {
  std::shared_lock lock{auth_state_mutex_};
  return auth_state_.mode == core::auth::working_mode::kOnline;
}

core::CoreResult<std::pair<core::Uuid, core::Uuid>> AppState::session_identity() const {
  std::shared_lock lock{auth_state_mutex_};
  if (!auth_state_.session) return core::CoreError::authentication(std::string(kNoSessionIdentity));
  return std::pair{auth_state_.session->user.id, auth_state_.session->device.id};
}

void AppState::publish_warning(std::string_view code, std::string message) const {
  publish(events::AppEvent::notification(events::AppNotification{"warning", std::string(code), std::move(message)}));
}

void AppState::publish_online_warning(std::string_view code, std::string message) {
  if (!online_warnings_.is_new(code, message)) return;
  core::log::info(core::log::kDesktopTarget, "在线上下文警告（同一原因只提示一次）", {{"code", std::string(code)}, {"message", message}});
  publish_warning(code, std::move(message));
}

void AppState::online_step_succeeded(std::string_view code) { online_warnings_.succeeded(code); }

boost::asio::awaitable<void> AppState::reconcile_local_routing(std::optional<core::project_tree::ProjectTree> project_tree) {
  std::optional<core::Uuid> account_id;
  bool available = false;
  {
    std::shared_lock lock{auth_state_mutex_};
    if (auth_state_.session) account_id = auth_state_.session->user.id;
    available = auth_state_.mode == core::auth::working_mode::kOnline;
  }
  const bool desired = settings_->current().local_routing_desired_enabled;
  auto reconciled = co_await local_routing_->reconcile(account_id, std::move(project_tree), available, desired);
  if (!reconciled) publish_warning("LOCAL_ROUTING_RECONCILE_FAILED", std::move(reconciled).error());
}

boost::asio::awaitable<void> AppState::restore_system_proxy() {
  auto stopped = co_await local_routing_->stop_routing();
  if (!stopped) core::log::warn(core::log::kDesktopTarget, "关闭同域本机路由失败", {{"error", stopped.error()}});
}

std::optional<core::profile::AccountProfileResponse> AppState::profile() const {
  std::shared_lock lock{profile_mutex_};
  return profile_;
}

std::optional<core::device_stability::DeviceStabilitySignalResponse> AppState::device_stability() const {
  std::shared_lock lock{device_stability_mutex_};
  return device_stability_;
}

boost::json::value AppState::document_keyring() const {
  std::shared_lock lock{document_keyring_mutex_};
  return document_keyring_;
}

core::notifications::NotificationCenterSnapshot AppState::notification_center() const {
  std::shared_lock lock{notification_center_mutex_};
  return notification_center_;
}

AccountOverview AppState::account_overview() const {
  std::shared_lock lock{account_overview_mutex_};
  return account_overview_;
}

std::optional<core::Uuid> AppState::device_stability_reported_for() const {
  std::lock_guard lock{device_stability_reported_for_mutex_};
  return device_stability_reported_for_;
}

void AppState::set_document_keyring_state(boost::json::value status) {
  {
    std::unique_lock lock{document_keyring_mutex_};
    document_keyring_ = status;
  }
  publish(events::AppEvent::of(events::EventKind::document_keyring_state, std::move(status)));
}

void AppState::reset_profile_state() {
  // Grants issued to the account that goes must not serve the next one.
  human_grants_.clear();
  device_manager().clear_security_elevation();
  keyring_service_->clear_cache();
  {
    std::unique_lock lock{profile_mutex_};
    profile_.reset();
    ++profile_generation_;
  }
  {
    std::unique_lock lock{device_stability_mutex_};
    device_stability_.reset();
  }
  {
    std::unique_lock lock{notification_center_mutex_};
    notification_center_ = core::notifications::NotificationCenterSnapshot{};
  }
  {
    std::lock_guard lock{device_stability_reported_for_mutex_};
    device_stability_reported_for_.reset();
  }
  profile_service_->clear_avatar_cache();
  document_service_->clear_caches();
  publish_record(events::EventKind::notification_center_state, core::notifications::NotificationCenterSnapshot{});
  set_document_keyring_state(initial_document_keyring_status());
}

IdentitySnapshot AppState::identity_snapshot() const {
  return IdentitySnapshot{
      core::device_identity::installation_id_text(*device_identity_),
      std::string(credential_store_->kind_name()),
      suggested_device_name(),
      core::device_identity::public_key_fingerprint(device_identity_->public_key()),
  };
}

boost::asio::awaitable<void> AppState::prepare_exit(std::function<void()> stop_resource_sampling) {
  begin_exit();
  if (stop_resource_sampling) stop_resource_sampling();
  co_await realtime_->stop();
  co_await restore_system_proxy();
  // The runtime goes whatever its shutdown reports: the process ends next.
  (void)co_await lifecycle::shutdown_runtime(*agent_lifecycle_);
}

std::string suggested_device_name() {
  if (auto name = platform::computer_name()) {
    const std::string_view trimmed = core::trim_unicode_whitespace(*name);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::string(kDefaultDeviceName);
}

void AppState::publish_json(events::EventKind kind, core::Result<boost::json::value, core::json::Error> payload) const {
  if (!payload) {
    // Only a time outside RFC 3339's range gets here; the next change publishes the state again.
    core::log::warn(core::log::kDesktopTarget, "状态事件无法编码", {{"error", payload.error().text()}});
    return;
  }
  publish(events::AppEvent::of(kind, std::move(payload).value()));
}

}  // namespace vuru::desktop
