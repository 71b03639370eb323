#include "desktop/app_state/app_state.hpp"

#include <mutex>

#include "core/api_document/service.hpp"
#include "core/common/text.hpp"
#include "core/devices/device_lifecycle_manager.hpp"
#include "core/log/log.hpp"
#include "core/profile/profile_service.hpp"
#include "core/project_tree/records.hpp"
#include "core/toolbox/toolbox.hpp"
#include "desktop/app_state/app_state_parts.hpp"
#include "desktop/app_state/manager_controls.hpp"
#include "desktop/lifecycle/agent_lifecycle.hpp"
#include "desktop/settings/settings_store.hpp"
#include "platform/data_folder.hpp"

namespace vuru::desktop {

AppState::AppState(AppStateParts parts)
    : credential_store_{std::move(parts.credential_store)},
      device_identity_{std::move(parts.device_identity)},
      environment_id_{std::move(parts.environment_id)},
      environment_profile_{parts.profile},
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
      legal_texts_{std::move(parts.legal_texts)},
      document_keyring_(initial_document_keyring_status()),
      online_warnings_{settings_->path().parent_path() / "machine-warnings-v1.json"},
      document_workspace_gate_{std::move(parts.document_gate)},
      device_manager_{std::move(parts.device_manager)},
      device_signal_root_{std::move(parts.device_signal_root)},
      volume_facts_{std::move(parts.volume_facts)},
      blocking_pool_{std::move(parts.blocking_pool)},
      toolbox_pool_{std::move(parts.toolbox_pool)},
      startup_notices_{std::move(parts.startup_notices)} {
  auto services = std::make_shared<AppServices>();
  services->device_identity = device_identity_;
  services->environment_id = environment_id_;
  services->profile = environment_profile_;
  services->auth_manager = auth_manager_;
  services->api_client = api_client_;
  services->agent_lifecycle = agent_lifecycle_;
  services->realtime = realtime_;
  services->local_routing = local_routing_;
  services->settings = settings_;
  services->content_workspace = content_workspace_;
  services->document_service = document_service_;
  services->document_keyring = keyring_service_;
  services->profile_service = profile_service_;
  services->legal_texts = legal_texts_;
  services->device_manager = device_manager_;
  services->document_gate = document_workspace_gate_;
  services->volume_facts = volume_facts_;
  services->blocking_pool = blocking_pool_;
  services->toolbox = core::toolbox::ToolboxContext{exchange_rate_cache_, toolbox_pool_, toolbox_uuid_ids_};
  services->events = events_;
  services->human_grants = human_grants_;
  services->webhook_secret_headers = webhook_secret_headers_;
  services->dialog_grants = dialog_grants_;
  services->shell_services = shell_services_;
  services->resource_usage = resource_usage_;
  services->project_content = installed_project_content_;
  services_ = std::move(services);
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

void AppState::publish_machine_warning(std::string_view code, std::string message) {
  if (!online_warnings_.is_new_machine_fact(code, message)) {
    core::log::info(core::log::kDesktopTarget, "本机环境警告已在此前提示过，不再提示", {{"code", std::string(code)}, {"message", message}});
    return;
  }
  core::log::info(core::log::kDesktopTarget, "本机环境警告（本机只提示一次）", {{"code", std::string(code)}, {"message", message}});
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


void AppState::set_document_keyring_state(boost::json::value status) {
  {
    std::unique_lock lock{document_keyring_mutex_};
    document_keyring_ = status;
  }
  publish(events::AppEvent::of(events::EventKind::document_keyring_state, std::move(status)));
}

void AppState::reset_profile_state() {
  // Grants issued to the account that goes must not serve the next one.
  human_grants_->clear();
  webhook_secret_headers_->clear();
  device_manager_->clear_security_elevation();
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
  // A token rotation under way ends first, its credential saved, and none begins after it: one
  // dropped half way at the exit would leave the store with a token the service has replaced.
  co_await auth_manager_->end_rotations();
  // The session transition under way (the restore at start, a sign-in) ends before the services
  // stop: seeing `exiting` it starts nothing more, and it cannot start the realtime session or the
  // agent after their stop, to be torn down half way when the process ends.
  auto transition = co_await session_transition_lock_.lock();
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
