/*
 * Keeps the state slots the front end reads and announces their changes on the event channel. A
 * getter copies its slot under a shared lock; a setter replaces the value under an exclusive lock,
 * releases it and only then publishes. Failures of recurring steps pass a repeat filter before
 * they become warnings in the window. A change of account clears grants and cached keys first,
 * then the slots, and ends with the events that show them empty. At exit, token rotations and the
 * running session transition finish before the realtime session, routing and the agent are
 * stopped.
 */
#include "desktop/app_state/app_state.hpp"

#include <mutex>

#include "core/api_document/service.hpp"
#include "core/common/text.hpp"
#include "core/devices/device_lifecycle_manager.hpp"
#include "core/log/log.hpp"
#include "core/profile/profile_service.hpp"
#include "core/project_tree/records.hpp"
#include "core/toolbox/toolbox.hpp"
#include "desktop/app_state/manager_controls.hpp"
#include "desktop/lifecycle/agent_host.hpp"
#include "desktop/settings/settings_store.hpp"
#include "platform/data_folder.hpp"

namespace vuru::desktop {

// `services_` has to stay declared before `online_warnings_`, whose path is derived through it:
// settings at `/a/b/settings.json` put the warnings file at `/a/b/machine-warnings-v1.json`.
AppState::AppState(std::shared_ptr<const AppServices> services, std::vector<StartupNotice> startup_notices)
    : services_{std::move(services)},
      auth_state_{core::auth::initializing_status()},
      document_keyring_(initial_document_keyring_status()),
      online_warnings_{services_->settings->path().parent_path() / "machine-warnings-v1.json"},
      startup_notices_{std::move(startup_notices)} {}

AuthStateSnapshot AppState::auth_state() const {
  std::shared_lock lock{auth_state_mutex_};
  return auth_state_;
}

void AppState::set_session_status(AuthStateSnapshot status) {
  {
    std::unique_lock lock{auth_state_mutex_};
    // Copied rather than moved, because the event below is built from the same `status` once the
    // lock is released.
    auth_state_ = status;
  }
  publish_record(events::EventKind::auth_state, status);
}

bool AppState::is_online_mode() const {
  std::shared_lock lock{auth_state_mutex_};
  return auth_state_.mode == core::auth::working_mode::kOnline;
}

// Both ids are copied under one lock, so they belong to the same session even when a sign-in
// replaces it meanwhile.
core::CoreResult<std::pair<core::Uuid, core::Uuid>> AppState::session_identity() const {
  std::shared_lock lock{auth_state_mutex_};
  if (!auth_state_.session) return core::CoreError::authentication(std::string(kNoSessionIdentity));
  return std::pair{auth_state_.session->user.id, auth_state_.session->device.id};
}

void AppState::publish_warning(std::string_view code, std::string message) const {
  publish(events::AppEvent::notification(events::AppNotification{"warning", std::string(code), std::move(message)}));
}

void AppState::publish_online_warning(std::string_view code, std::string message) {
  // The text counts as well as the code: under one code, "x", "x", "y" shows the first, drops the
  // second and shows the third.
  if (!online_warnings_.is_new(code, message)) return;
  core::log::info(core::log::kDesktopTarget, "在线上下文警告（同一原因只提示一次）", {{"code", std::string(code)}, {"message", message}});
  publish_warning(code, std::move(message));
}

void AppState::publish_machine_warning(std::string_view code, std::string message) {
  // Unlike a repeated online warning, which returns silently, a repeat here still leaves a log
  // line on each run.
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
    // Account and mode are read together so they describe one status, and the lock ends before the
    // `co_await`, since a blocking lock must not be held across a suspension. Without a session
    // `account_id` stays empty and is passed on that way.
    std::shared_lock lock{auth_state_mutex_};
    if (auth_state_.session) account_id = auth_state_.session->user.id;
    available = auth_state_.mode == core::auth::working_mode::kOnline;
  }
  const bool desired = services_->settings->current().local_routing_desired_enabled;
  auto reconciled =
      co_await services_->local_routing->reconcile(account_id, std::move(project_tree), available, desired);
  if (!reconciled) publish_warning("LOCAL_ROUTING_RECONCILE_FAILED", std::move(reconciled).error());
}

boost::asio::awaitable<void> AppState::restore_system_proxy() {
  auto stopped = co_await services_->local_routing->stop_routing();
  // The failure ends here, so `prepare_exit` goes on to shut the agent down even when routing
  // could not be stopped.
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

// Copying a JSON value clones its whole tree, so the caller can keep or change the result without
// the lock.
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
  services_->human_grants->clear();
  services_->webhook_secret_headers->clear();
  services_->device_manager->clear_security_elevation();
  services_->document_keyring->clear_cache();
  {
    std::unique_lock lock{profile_mutex_};
    profile_.reset();
    // Raised under the same lock that empties the slot, so no reader of both sees one without the
    // other. A fetch begun at generation 4 finds 5 after this reset, and its answer is not stored.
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
    // The marker goes with the answer it vouches for; left behind, it would name a session whose
    // stability slot is already empty.
    std::lock_guard lock{device_stability_reported_for_mutex_};
    device_stability_reported_for_.reset();
  }
  services_->profile_service->clear_avatar_cache();
  services_->document_service->clear_caches();
  publish_record(events::EventKind::notification_center_state, core::notifications::NotificationCenterSnapshot{});
  set_document_keyring_state(initial_document_keyring_status());
}

// The initialisers are positional and all four members are strings, so they must follow the member
// order of `IdentitySnapshot`; a swap would still compile.
IdentitySnapshot AppState::identity_snapshot() const {
  return IdentitySnapshot{
      core::device_identity::installation_id_text(*services_->device_identity),
      std::string(services_->credential_store->kind_name()),
      suggested_device_name(),
      core::device_identity::public_key_fingerprint(services_->device_identity->public_key()),
  };
}

boost::asio::awaitable<void> AppState::prepare_exit(std::function<void()> stop_resource_sampling) {
  // Set before the first wait, so that a transition still running can see it. The earlier value is
  // ignored: a second call goes through all the steps again.
  begin_exit();
  // Calling an empty `std::function` throws, hence the test for the default argument.
  if (stop_resource_sampling) stop_resource_sampling();
  // A token rotation under way ends first, its credential saved, and none begins after it: one
  // dropped half way at the exit would leave the store with a token the service has replaced.
  co_await services_->auth_manager->end_rotations();
  // The session transition under way (the restore at start, a sign-in) ends before the services
  // stop: seeing `exiting` it starts nothing more, and it cannot start the realtime session or the
  // agent after their stop, to be torn down half way when the process ends.
  auto transition = co_await session_transition_lock_.lock();
  // `transition` stays in scope until the function returns, so the session lock covers all the
  // stops below.
  co_await services_->realtime->stop();
  co_await restore_system_proxy();
  // The runtime goes whatever its shutdown reports: the process ends next.
  (void)co_await lifecycle::shutdown_runtime(*services_->agent_host);
}

std::string suggested_device_name() {
  if (auto name = platform::computer_name()) {
    // `trimmed` only views into `name`, so the text is copied out before `name` goes away. "
    // studio " gives "studio"; a name of blanks alone falls through to the default.
    const std::string_view trimmed = core::trim_unicode_whitespace(*name);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::string(kDefaultDeviceName);
}

void AppState::publish_json(events::EventKind kind, core::Result<boost::json::value, core::json::Error> payload) const {
  if (!payload) {
    // Only a time outside RFC 3339's range gets here; the next change publishes the state again.
    core::log::warn(core::log::kDesktopTarget, "状态事件无法编码", {{"error", payload.error().text()}});
    // Only the event is lost: `set_session_status`, for one, has already replaced its slot by now,
    // so getters return the new value.
    return;
  }
  publish(events::AppEvent::of(kind, std::move(payload).value()));
}

}  // namespace vuru::desktop
