#pragma once
// The parts the application state is made of, each built before the state exists and handed to
// its constructor whole. desktop/composition/app_state_builder.hpp builds them; AppState builds
// none of them, so every manager behind an interface can be replaced by a caller's own.
// Every pointer is non-null.

#include <boost/json/value.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/api/product_profile.hpp"
#include "desktop/app_state/app_services.hpp"  // the declarations of the handles
#include "desktop/app_state/app_snapshot.hpp"
#include "desktop/events/app_event.hpp"

namespace vuru::platform {
class CredentialStore;
}

namespace vuru::desktop {

struct AppStateParts {
  std::shared_ptr<platform::CredentialStore> credential_store;
  std::shared_ptr<const core::device_identity::DeviceIdentity> device_identity;
  std::string environment_id;
  // The environment definition the state was built from (what diagnostics probe); its views stay
  // valid for the state's life.
  core::api::ProductProfile profile = core::api::PRODUCTION_PROFILE;
  boost::json::value product;  // the profile's JSON, members in written order
  std::shared_ptr<core::auth::AuthManager> auth_manager;
  std::shared_ptr<const core::api::ApiClient> api_client;
  std::shared_ptr<core::toolbox::ExchangeRateCache> exchange_rate_cache;
  std::shared_ptr<RealtimeControl> realtime;
  // The one sender of the event channel; the managers above that publish hold copies of it.
  events::EventSender events{events::kEventChannelCapacity};
  std::shared_ptr<settings::SettingsStore> settings;
  std::shared_ptr<lifecycle::AgentLifecycle> agent_lifecycle;
  std::shared_ptr<LocalRoutingControl> local_routing;
  std::shared_ptr<core::profile::ProfileService> profile_service;
  std::shared_ptr<core::legal::FetchedLegalTexts> legal_texts;
  std::shared_ptr<core::document_keyring::DocumentKeyringService> document_keyring;
  std::shared_ptr<core::content_workspace::ContentWorkspace> content_workspace;
  std::shared_ptr<core::api_document::ApiDocumentService> document_service;
  std::shared_ptr<core::devices::DeviceLifecycleManager> device_manager;
  // Shared with the agent's document service, which holds it while serving a document.
  std::shared_ptr<core::sync::AsyncRwGate> document_gate;
  std::filesystem::path device_signal_root;  // where the stable device signal is read
  std::shared_ptr<const platform::VolumeFacts> volume_facts;  // asked by the workspace moves
  // Where the commands' blocking work runs (workspace walks and copies, document exchange, the
  // resource samples), and the toolbox's CPU-heavy tools.
  std::shared_ptr<core::BlockingPool> blocking_pool;
  std::shared_ptr<core::toolbox::ToolPool> toolbox_pool;
  // What the parts' start found that the window shows (app_get_state's startup_notices).
  std::vector<StartupNotice> startup_notices;
};

}  // namespace vuru::desktop
