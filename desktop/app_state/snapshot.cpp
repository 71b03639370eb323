#include "desktop/app_state/app_state.hpp"

#include "core/content_workspace/workspace.hpp"
#include "desktop/app_state/manager_controls.hpp"
#include "desktop/lifecycle/agent_host.hpp"
#include "desktop/settings/settings_store.hpp"

#include <shared_mutex>

namespace vuru::desktop {

boost::asio::awaitable<AppSnapshot> AppState::snapshot() const {
  AppSnapshot out;
  out.environment = services_->environment_id;
  out.product = services_->product;
  out.identity = identity_snapshot();
  {
    // The five account-bound slots are copied together, so the snapshot never shows one of them
    // from before a change and another from after it. Member order, as every multi-slot reader.
    std::shared_lock auth{auth_state_mutex_};
    std::shared_lock profile{profile_mutex_};
    std::shared_lock stability{device_stability_mutex_};
    std::shared_lock keyring{document_keyring_mutex_};
    std::shared_lock center{notification_center_mutex_};
    out.auth = auth_state_;
    if (profile_) {
      // Only a time outside RFC 3339's range fails to write; the slot then shows as empty.
      if (auto written = core::json::to_value(*profile_)) out.profile = std::move(written).value();
    }
    out.device_stability = device_stability_;
    out.document_keyring = document_keyring_;
    out.notification_center = notification_center_;
  }
  out.agent = lifecycle::agent_status(*services_->agent_host).to_json();
  boost::json::value realtime = co_await services_->realtime->snapshot();
  out.realtime = std::move(realtime);
  out.settings = services_->settings->current();
  out.local_routing = services_->local_routing->status_view();
  out.resources = services_->resource_usage->get();
  // Only a status without a JSON form could fail here, which a fixed-width record never is.
  if (auto status = core::json::to_value(services_->content_workspace->status())) {
    out.content_workspace = std::move(status).value();
  }
  out.identity_reset_required = identity_reset_required();
  out.startup_notices = startup_notices_;
  co_return out;
}

}  // namespace vuru::desktop
