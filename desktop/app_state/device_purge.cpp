// The device parts of the application state: the device service, the stability answer, the
// project-context refresh after a device operation, the reaction to a session the server ended,
// and the local reset after this device was purged.

#include "desktop/app_state/app_state.hpp"

#include "core/api_document/local_copy.hpp"
#include "core/auth/session_flows.hpp"
#include "core/devices/device_lifecycle_manager.hpp"
#include "core/devices/identity_reset.hpp"
#include "core/log/log.hpp"
#include "core/sync/async_rw_gate.hpp"
#include "desktop/app_state/manager_controls.hpp"
#include "desktop/lifecycle/agent_host.hpp"
#include "desktop/settings/settings_store.hpp"

namespace vuru::desktop {
namespace {

constexpr std::string_view kPurgedMessage = "当前设备已经物理清除，请重启客户端以生成新的设备身份";

}  // namespace


void AppState::set_device_stability(const core::device_stability::StabilityReport& report) {
  {
    std::unique_lock lock{device_stability_mutex_};
    device_stability_ = report.response;
  }
  {
    std::lock_guard lock{device_stability_reported_for_mutex_};
    device_stability_reported_for_ = report.session_id;
  }
  publish_record(events::EventKind::device_stability_state, report.response);
}

boost::asio::awaitable<core::CoreResult<void>> AppState::refresh_project_context() {
  co_return co_await refresh_online_context();
}

std::filesystem::path AppState::identity_reset_marker() const {
  return core::devices::identity_reset_marker(services_->settings->path().parent_path());
}

boost::asio::awaitable<void> AppState::handle_session_invalidated(std::string message) {
  auto held = co_await session_transition_lock_.lock();
  co_await sign_out_locally(std::move(message));
  services_->device_manager->clear_security_elevation();
}

boost::asio::awaitable<core::CoreResult<void>> AppState::reset_after_device_purge() {
  auto held = co_await session_transition_lock_.lock();
  // Each step runs to its end whatever the ones before reported. The keyring's entries go first,
  // while the session that names them is still there.
  auto keys_purged = co_await services_->document_keyring->purge_local_keys();
  if (!keys_purged) {
    core::log::warn(core::log::kDesktopTarget, "删除文档密钥失败", {{"error", keys_purged.error().display()}});
  }
  // The account's local documents and legacy keys go too, under the gate's exclusive side so that
  // no document command writes meanwhile.
  core::CoreResult<void> documents_purged;
  if (auto identity = session_identity(); identity && services_->document_service) {
    auto exclusive = co_await services_->document_gate->lock();
    documents_purged = core::api_document::purge_account_local_data(*services_->document_service, identity->first);
    if (!documents_purged) {
      core::log::warn(core::log::kDesktopTarget, "删除本机文档数据失败", {{"error", documents_purged.error().display()}});
    }
  }
  co_await services_->realtime->stop();
  co_await restore_system_proxy();
  (void)co_await lifecycle::shutdown_runtime(*services_->agent_host);
  (void)co_await services_->auth_manager->clear_session();

  // The marker goes first: should the deletion below fail, the next start still replaces the
  // purged identity instead of loading it again.
  auto marked = core::devices::write_identity_reset_marker(identity_reset_marker());
  if (!marked) {
    core::log::warn(core::log::kDesktopTarget, "设备身份重置标记写入失败", {{"error", marked.error().display()}});
  }
  auto deleted = core::device_identity::delete_from_secure_storage(*services_->credential_store,
                                                                   core::device_identity::secure_storage_entry());
  if (!deleted) {
    core::log::warn(core::log::kDesktopTarget, "删除设备身份失败", {{"error", deleted.error().display()}});
  }

  services_->device_manager->clear_security_elevation();
  reset_profile_state();
  mark_identity_reset_required();
  set_session_status(core::auth::AuthStatus{std::string(core::auth::session_status::kAuthenticationExpired),
                                            std::string(core::auth::working_mode::kExpired), std::nullopt,
                                            std::string(kPurgedMessage)});
  // The keyring's error ranks before the identity's.
  if (!keys_purged) co_return std::move(keys_purged).error();
  if (!deleted) co_return std::move(deleted).error();
  if (!documents_purged) co_return std::move(documents_purged).error();
  co_return core::CoreResult<void>{};
}

}  // namespace vuru::desktop
