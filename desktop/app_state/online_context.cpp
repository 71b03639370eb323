// The online-context activation and the local sign-out: what the application state brings up
// for a session it holds, and tears down when the service ended it.

#include "desktop/app_state/app_state.hpp"
#include "desktop/app_state/project_content.hpp"

#include "core/content_workspace/workspace.hpp"

#include <algorithm>

#include "core/account/permissions.hpp"
#include "core/capture/request_debugger.hpp"
#include "core/control_plane/refresh.hpp"
#include "core/log/log.hpp"
#include "core/usage/usage.hpp"
#include "desktop/app_state/manager_controls.hpp"
#include "desktop/lifecycle/agent_host.hpp"
#include "desktop/settings/settings_store.hpp"

namespace vuru::desktop {
namespace {

constexpr std::string_view kRuntimePrepareFailed = "Agent运行环境初始化未完成，但账号状态仍会继续同步：";
constexpr std::string_view kOnlineContextSyncFailed = "登录状态有效，但账号权益或项目配置暂未完整同步：";
constexpr std::string_view kRealtimeStartFailed = "登录状态有效，但平台事件通道暂未启动：";
constexpr std::string_view kAgentStartFailed = "登录状态有效，但Agent启动失败：";
constexpr std::string_view kDocumentKeyringSyncFailed = "账号已登录，但文档密钥状态暂未同步：";
constexpr std::string_view kCaptureLimitsApplyFailed = "账号上下文已同步，但Capture限制更新失败：";
constexpr std::string_view kProfileSyncFailed = "账号已登录，但个人资料暂未同步：";
constexpr std::string_view kNotificationSyncFailed = "账号已登录，但通知与公告暂未同步：";
constexpr std::string_view kDeviceStabilitySyncFailed = "账号已登录，但稳定设备摘要暂未上报：";
constexpr std::string_view kUsageSummaryUnavailable = "账号用量暂时无法加载：";
constexpr std::string_view kPlatformOverviewUnavailable = "Internal平台概览暂时无法加载：";
constexpr std::string_view kCredentialDeleteFailed = "已在本机退出登录，但安全存储中的登录凭证未能删除，下次启动可能自动恢复登录：";

std::string with_error(std::string_view text, const core::CoreError& error) { return std::string(text) + error.display(); }

// RFC 3339, or the Unix time in whole seconds for an instant that has no RFC 3339 form.
std::string synchronized_at_text(const core::Timestamp& time) {
  auto text = time.format_rfc3339();
  return text ? std::move(text).value() : std::to_string(time.unix_seconds());
}

}  // namespace

// A step of the online context: its failure as a once-per-cause warning, its success clearing
// the warning of its code.
template <class Outcome>
void AppState::report_online_step(std::string_view code, std::string_view text, const Outcome& outcome) {
  if (outcome) {
    online_step_succeeded(code);
  } else {
    publish_online_warning(code, with_error(text, outcome.error()));
  }
}

// The device-stability step: a signal that cannot be collected on this machine (DeviceIdentity,
// e.g. no readable DMI table) stays so at every start, so it is told once on this machine; a
// failure to report it is told like any other step's.
template <class Outcome>
void AppState::report_device_stability_step(const Outcome& outcome) {
  constexpr std::string_view code = "DEVICE_STABILITY_SYNC_FAILED";
  if (outcome || outcome.error().kind() != core::CoreError::Kind::DeviceIdentity) {
    return report_online_step(code, kDeviceStabilitySyncFailed, outcome);
  }
  publish_machine_warning(code, with_error(kDeviceStabilitySyncFailed, outcome.error()));
}


boost::asio::awaitable<void> AppState::activate_online_context(core::auth::AuthSessionSnapshot session,
                                                               bool explicit_login) {
  // A sign-in shows every warning afresh; the periodic checks that follow show each cause once.
  if (explicit_login) online_warnings_.reset();
  // Announced first, so the front end shows the online state before anything is fetched.
  set_session_status(core::auth::online_status(std::move(session)));

  // Once the client is stopping, nothing more is fetched or brought up (checked before each step):
  // the stop sequence waits for this transition, and what started now would be torn down again.
  if (is_exiting()) co_return;
  auto prepared = co_await lifecycle::prepare_agent_runtime(*services_->agent_host);
  report_online_step("AGENT_RUNTIME_PREPARE_FAILED", kRuntimePrepareFailed, prepared);
  if (is_exiting()) co_return;
  auto refreshed = co_await refresh_online_context();
  report_online_step("ONLINE_CONTEXT_SYNC_FAILED", kOnlineContextSyncFailed, refreshed);
  // Each part has stored and published its own state; only the failures are reported, in order.
  if (is_exiting()) co_return;
  auto account = co_await sync_account_context();
  report_online_step("PROFILE_SYNC_FAILED", kProfileSyncFailed, account.profile);
  report_online_step("NOTIFICATION_SYNC_FAILED", kNotificationSyncFailed, account.notification_center);
  report_device_stability_step(account.device_stability);
  report_online_step("DOCUMENT_KEYRING_SYNC_FAILED", kDocumentKeyringSyncFailed, account.document_keyring);
  if (is_exiting()) co_return;
  auto started = co_await services_->realtime->start();
  report_online_step("REALTIME_START_FAILED", kRealtimeStartFailed, started);
  // Always after an explicit sign-in; after a restore or verification only when the user wants it.
  if (is_exiting()) co_return;
  if (explicit_login || services_->settings->current().auto_start_agent_after_restore) {
    auto agent_started = co_await lifecycle::start_agent(*services_->agent_host);
    report_online_step("AGENT_START_FAILED", kAgentStartFailed, agent_started);
  }
}

boost::asio::awaitable<core::CoreResult<void>> AppState::refresh_online_context() {
  auto handles = co_await lifecycle::runtime_handles(*services_->agent_host);
  if (!handles) co_return std::move(handles).error();
  auto tree = co_await core::control_plane::refresh_project_tree(handles->project_tree_refresh());
  if (!tree) co_return std::move(tree).error();
  if (auto identity = session_identity()) co_await reconcile_content_workspace(*this, identity->first, *tree);
  const core::Timestamp synchronized_at = core::Timestamp::now_utc();
  auto applied = co_await apply_capture_limits();
  report_online_step("CAPTURE_LIMITS_APPLY_FAILED", kCaptureLimitsApplyFailed, applied);
  co_await refresh_account_overview(synchronized_at);
  co_await reconcile_local_routing(*tree);
  publish_record(events::EventKind::project_tree, *tree);
  co_return core::CoreResult<void>{};
}

boost::asio::awaitable<void> AppState::refresh_account_overview(core::Timestamp synchronized_at) {
  AccountOverview overview;
  overview.synchronized_at = synchronized_at_text(synchronized_at);
  auto summary = co_await core::usage::fetch_account_usage_summary(*services_->auth_manager);
  report_online_step("USAGE_SUMMARY_UNAVAILABLE", kUsageSummaryUnavailable, summary);
  if (summary) overview.usage = std::move(summary).value();
  // A flag list that cannot be read does not show that the account holds the permission: the
  // overview is left out without a warning, as for an account without it.
  auto flags = co_await core::account::fetch_permission_flags(*services_->auth_manager);
  if (!flags) {
    core::log::info(core::log::kDesktopTarget, "账号权限列表暂时无法读取，不加载平台概览", {{"error", flags.error().display()}});
  } else if (flags->is_granted(core::account::kPlatformOverviewPermission)) {
    auto platform = co_await core::usage::fetch_platform_overview(*services_->auth_manager);
    report_online_step("PLATFORM_OVERVIEW_UNAVAILABLE", kPlatformOverviewUnavailable, platform);
    if (platform) overview.platform_overview = std::move(platform).value();
  } else {
    online_step_succeeded("PLATFORM_OVERVIEW_UNAVAILABLE");
  }
  std::unique_lock lock{account_overview_mutex_};
  account_overview_ = std::move(overview);
}

boost::asio::awaitable<core::CoreResult<core::capture::CaptureStats>> AppState::apply_capture_limits() const {
  // The account carries no limits of its own yet, so the defaults hold, each capped as the
  // store requires.
  core::capture::RequestDebuggerLimits limits;
  limits.global_record_limit = 500;
  limits.project_record_limit = std::min<std::uint64_t>(200, limits.global_record_limit);
  limits.memory_limit_bytes = 134217728;
  limits.body_preview_limit_bytes = std::min<std::uint64_t>(limits.memory_limit_bytes, 262144);
  co_return services_->agent_host->request_debugger()->apply_limits(limits);
}

boost::asio::awaitable<void> AppState::sign_out_locally(std::string message) {
  // Each step runs to its end whatever the ones before reported.
  co_await services_->realtime->stop();
  (void)co_await services_->local_routing->clear_account_routes();
  (void)co_await lifecycle::shutdown_runtime(*services_->agent_host);
  // The session leaves memory in any case; a credential left in secure storage would bring it back
  // at the next start, so the user is told instead of the sign-out carrying on silently.
  auto cleared = co_await services_->auth_manager->clear_session();
  reset_profile_state();
  set_session_status(core::auth::signed_out_status());
  publish(events::AppEvent::notification(
      events::AppNotification{"error", std::string(kSessionInvalidatedCode), std::move(message)}));
  if (!cleared) {
    core::log::warn(core::log::kDesktopTarget, "本机退出登录时删除登录凭证失败", {{"error", cleared.error().display()}});
    publish_warning("SESSION_CREDENTIAL_DELETE_FAILED", with_error(kCredentialDeleteFailed, cleared.error()));
  }
}

}  // namespace vuru::desktop
