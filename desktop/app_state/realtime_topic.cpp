// The REST reconciliation of the state a realtime event made stale.

#include "desktop/app_state/app_state.hpp"

#include "core/realtime/manager.hpp"
#include "core/webhook_inbox/webhook_inbox.hpp"

namespace vuru::desktop {
namespace {

namespace rt = core::realtime;

constexpr std::string_view kRealtimeRefreshFailed = "实时事件已收到，但相关状态暂未刷新：";
constexpr std::string_view kNotificationCenterPending = "通知中心尚未接入，通知与公告状态保持待刷新";

}  // namespace

boost::asio::awaitable<void> AppState::reconcile_realtime_topic(std::vector<rt::RealtimeRefreshDomain> domains) {
  std::vector<rt::RealtimeRefreshDomain> refreshed;
  for (const auto domain : domains) {
    if (std::find(refreshed.begin(), refreshed.end(), domain) != refreshed.end()) continue;
    core::CoreResult<void> outcome{};
    switch (domain) {
      case rt::RealtimeRefreshDomain::project_tree: {
        outcome = co_await refresh_online_context();
        break;
      }
      case rt::RealtimeRefreshDomain::document_keys: {
        auto synced = co_await sync_document_keyring();
        if (!synced) outcome = std::move(synced).error();
        break;
      }
      case rt::RealtimeRefreshDomain::webhooks: {
        auto inboxes = co_await core::webhook_inbox::list_inboxes(*auth_manager_);
        if (!inboxes) outcome = std::move(inboxes).error();
        break;
      }
      case rt::RealtimeRefreshDomain::notifications:
      case rt::RealtimeRefreshDomain::announcements:
        // No notification centre in this build: the domain stays pending rather than reported done.
        publish_warning("REALTIME_REFRESH_PENDING", std::string(kNotificationCenterPending));
        continue;
    }
    if (!outcome) {
      publish_warning("REALTIME_REFRESH_FAILED", std::string(kRealtimeRefreshFailed) + outcome.error().display());
      continue;
    }
    refreshed.push_back(domain);
  }
  if (refreshed.empty()) co_return;
  if (auto manager = realtime_->manager()) {
    auto cleared = co_await manager->mark_domains_refreshed(std::move(refreshed));
    if (!cleared) publish_warning("REALTIME_CURSOR_SAVE_FAILED", std::string(kRealtimeRefreshFailed) + cleared.error().display());
  }
}

}  // namespace vuru::desktop
