// The REST reconciliation of the state a realtime event made stale.

#include "desktop/app_state/app_state.hpp"

#include <algorithm>

#include "core/realtime/manager.hpp"
#include "core/webhook_inbox/webhook_inbox.hpp"
#include "desktop/app_state/manager_controls.hpp"

namespace vuru::desktop {
namespace {

namespace rt = core::realtime;

// This text, unlike the five after it, is no prefix. It becomes the message of an authentication
// error, whose display form then follows the next constant in the warning.
constexpr std::string_view kProjectTreeNeedsOnline = "项目树实时刷新需要在线认证";
constexpr std::string_view kProjectTreeRefreshFailed = "收到项目状态变化，但项目树刷新暂未完成：";
constexpr std::string_view kNotificationRefreshFailed = "收到通知或公告变化，但权威 REST 刷新暂未完成：";
constexpr std::string_view kDocumentKeyRefreshFailed = "收到文档密钥状态变化，但权威 REST 刷新暂未完成：";
constexpr std::string_view kWebhookRefreshFailed = "收到 Webhook 状态变化，但权威 REST 对账暂未完成：";
constexpr std::string_view kDirtyStateUpdateFailed = "业务状态已刷新，但 Realtime 本地对账状态更新失败：";

bool names(const std::vector<rt::RealtimeRefreshDomain>& domains, rt::RealtimeRefreshDomain domain) {
  return std::find(domains.begin(), domains.end(), domain) != domains.end();
}

std::string failure_text(std::string_view text, const core::CoreError& error) {
  return std::string(text) + error.display();
}

}  // namespace

// Takes the list by value so that it lives in the coroutine frame: the later steps still read it
// after earlier ones have suspended.
boost::asio::awaitable<void> AppState::reconcile_realtime_topic(std::vector<rt::RealtimeRefreshDomain> domains) {
  // The steps run in a fixed order whatever order the domains came in; a failed step leaves its
  // domain pending and the next step runs regardless. No event carries the usage domain, so
  // there is no usage step.
  std::vector<rt::RealtimeRefreshDomain> refreshed;
  if (names(domains, rt::RealtimeRefreshDomain::project_tree)) {
    // Starting from an error sends the offline case down the same branch as a failed refresh: no
    // request goes out, a warning is published and the domain is not marked.
    core::CoreResult<void> tree = core::CoreError::authentication(std::string(kProjectTreeNeedsOnline));
    if (is_online_mode()) tree = co_await refresh_project_context();
    if (tree) {
      refreshed.push_back(rt::RealtimeRefreshDomain::project_tree);
    } else {
      publish_warning("REALTIME_PROJECT_TREE_REFRESH_FAILED", failure_text(kProjectTreeRefreshFailed, tree.error()));
    }
  }
  // Both domains are served by the same read, so one call covers them even when both are named.
  if (names(domains, rt::RealtimeRefreshDomain::notifications) ||
      names(domains, rt::RealtimeRefreshDomain::announcements)) {
    auto center = co_await refresh_notification_center();
    if (center) {
      // Marks the domains that were asked for, not both by default: with only notifications in the
      // list, announcements is not reported as refreshed. A domain listed twice is pushed twice
      // here.
      for (const auto domain : domains) {
        if (domain == rt::RealtimeRefreshDomain::notifications || domain == rt::RealtimeRefreshDomain::announcements) {
          refreshed.push_back(domain);
        }
      }
    } else {
      publish_warning("REALTIME_NOTIFICATION_REFRESH_FAILED",
                      failure_text(kNotificationRefreshFailed, center.error()));
    }
  }
  if (names(domains, rt::RealtimeRefreshDomain::document_keys)) {
    auto synced = co_await sync_document_keyring();
    if (synced) {
      refreshed.push_back(rt::RealtimeRefreshDomain::document_keys);
    } else {
      publish_warning("REALTIME_DOCUMENT_KEY_REFRESH_FAILED", failure_text(kDocumentKeyRefreshFailed, synced.error()));
    }
  }
  if (names(domains, rt::RealtimeRefreshDomain::webhooks)) {
    // The list itself is not kept: the read only confirms the service's state.
    auto inboxes = co_await core::webhook_inbox::list_inboxes(*services_->auth_manager);
    if (inboxes) {
      refreshed.push_back(rt::RealtimeRefreshDomain::webhooks);
    } else {
      publish_warning("REALTIME_WEBHOOK_REFRESH_FAILED", failure_text(kWebhookRefreshFailed, inboxes.error()));
    }
  }
  // std::unique drops only equal neighbours, so the sort has to come first. Notifications,
  // webhooks, notifications in the input gives three entries here and two after the erase.
  std::sort(refreshed.begin(), refreshed.end());
  refreshed.erase(std::unique(refreshed.begin(), refreshed.end()), refreshed.end());
  // Empty when no domain handled above was named or each step that ran failed; there is then
  // nothing to clear.
  if (refreshed.empty()) co_return;
  // Without a manager the refreshed state stays in place and no domain is marked.
  if (auto manager = services_->realtime->manager()) {
    auto clearing = manager->mark_domains_refreshed(std::move(refreshed));
    auto cleared = co_await std::move(clearing);
    // The refreshes above are not undone by a failure here; it ends in a warning, as theirs do.
    if (!cleared) {
      publish_warning("REALTIME_DIRTY_STATE_UPDATE_FAILED", failure_text(kDirtyStateUpdateFailed, cleared.error()));
    }
  }
}

}  // namespace vuru::desktop
