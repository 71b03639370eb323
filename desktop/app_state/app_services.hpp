#pragma once
// AppServices: the managers and stores the application is wired from, fixed once built. The
// composition builds them, once (composition/app_state_builder.hpp), and hands them to AppState,
// which keeps them as they are and hands them on (AppState::services()). The command families'
// contexts are made from them (composition/command_contexts.hpp), and the shell's tasks take the
// ones they drive from here. Adding a service: a member here, its construction in the builder,
// and its use in the contexts that need it.
//
// Every pointer is non-null. The slots (the shell's services, an installed project content, the
// latest memory sample) are the only members that change after the build; each guards its own
// value.

#include <boost/json/value.hpp>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/api/product_profile.hpp"
#include "core/sync/poisonable.hpp"
#include "core/toolbox/toolbox.hpp"
#include "desktop/app_state/resource_usage.hpp"
#include "desktop/events/app_event.hpp"

namespace vuru::platform {
class CredentialStore;
class VolumeFacts;
}
namespace vuru::core::device_identity {
class DeviceIdentity;
}
namespace vuru::core::auth {
class AuthManager;
}
namespace vuru::core::auth_flows {
class HumanGrantStore;
}
namespace vuru::core::api {
class ApiClient;
}
namespace vuru::core {
class BlockingPool;
}
namespace vuru::core::profile {
class ProfileService;
}
namespace vuru::core::legal {
class FetchedLegalTexts;
}
namespace vuru::core::document_keyring {
class DocumentKeyringService;
}
namespace vuru::core::content_workspace {
class ContentWorkspace;
}
namespace vuru::core::api_document {
class ApiDocumentService;
}
namespace vuru::core::devices {
class DeviceLifecycleManager;
}
namespace vuru::core::sync {
class AsyncRwGate;
}
namespace vuru::core::webhook_inbox {
class SecretHeaderMemory;
}

namespace vuru::desktop {

class RealtimeControl;
class LocalRoutingControl;
class DialogPathGrants;
class ProjectContentControl;
struct ShellServices;
namespace settings {
class SettingsStore;
}
namespace lifecycle {
class AgentHost;
}

// A handle that is replaced after the build (the shell's services, once, by setup; a project
// content a test installs), read at each use.
template <class T>
class SharedSlot {
 public:
  std::shared_ptr<T> get() const {
    std::lock_guard lock{mutex_};
    return value_;
  }
  void set(std::shared_ptr<T> value) {
    std::lock_guard lock{mutex_};
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<T> value_;
};

// The resource monitor's latest sample: the zero sample before the first one or while its lock
// is poisoned.
class LatestResourceUsage {
 public:
  ResourceUsageSnapshot get() const { return latest_.read_or(std::nullopt).value_or(ResourceUsageSnapshot{}); }
  void set(const ResourceUsageSnapshot& sample) {
    latest_.with_write([&](std::optional<ResourceUsageSnapshot>& latest) { latest = sample; });
  }
  void poison_for_test() noexcept { latest_.poison_for_test(); }

 private:
  core::sync::PoisonableRw<std::optional<ResourceUsageSnapshot>> latest_;
};

struct AppServices {
  // Where the refresh credential, the device identity and the document keys are kept.
  std::shared_ptr<platform::CredentialStore> credential_store;
  std::shared_ptr<const core::device_identity::DeviceIdentity> device_identity;
  std::string environment_id;
  // The environment definition the state was built from (what diagnostics probe).
  core::api::ProductProfile profile = core::api::PRODUCTION_PROFILE;
  boost::json::value product;  // the profile's JSON, members in written order
  std::shared_ptr<core::auth::AuthManager> auth_manager;  // the session service
  std::shared_ptr<const core::api::ApiClient> api_client;  // the state's own REST client
  std::shared_ptr<lifecycle::AgentHost> agent_host;
  std::shared_ptr<RealtimeControl> realtime;
  std::shared_ptr<LocalRoutingControl> local_routing;
  std::shared_ptr<settings::SettingsStore> settings;
  // The content workspace of the data folder (the folder of settings.json), opened with the state.
  std::shared_ptr<core::content_workspace::ContentWorkspace> content_workspace;
  // The one document service, over the session, keyring and content workspace.
  std::shared_ptr<core::api_document::ApiDocumentService> document_service;
  std::shared_ptr<core::document_keyring::DocumentKeyringService> document_keyring;
  std::shared_ptr<core::profile::ProfileService> profile_service;
  // The catalogue texts fetched in this run, for the proofs of acceptances and registration.
  std::shared_ptr<core::legal::FetchedLegalTexts> legal_texts;
  std::shared_ptr<core::devices::DeviceLifecycleManager> device_manager;
  // The document commands and the editor and portal event handlers hold its shared side for their
  // whole run; each content-workspace move, attach and clean-up holds its exclusive side.
  std::shared_ptr<core::sync::AsyncRwGate> document_gate;
  std::filesystem::path device_signal_root;  // where the stable device signal is read
  // What the content-workspace moves ask of the volume of a picked folder.
  std::shared_ptr<const platform::VolumeFacts> volume_facts;
  // Where the commands' blocking work runs; it outlives the state.
  std::shared_ptr<core::BlockingPool> blocking_pool;
  // What every toolbox call runs with: the exchange-rate cache, the toolbox's pool for its
  // CPU-heavy tools and its version-7 UUIDs, so that those of every call sort in the order made.
  core::toolbox::ToolboxContext toolbox;
  // The one sender of the event channel.
  events::EventSender events{events::kEventChannelCapacity};
  // The human-verification grants of this process (filed by auth_human_challenge_verify, taken by
  // auth_sms_send), the secret header names of the account's webhook inboxes (which a replay never
  // forwards); the state empties both with the rest of the account state.
  std::shared_ptr<core::auth_flows::HumanGrantStore> human_grants;
  std::shared_ptr<core::webhook_inbox::SecretHeaderMemory> webhook_secret_headers;
  // Paths picked in the file dialogs (filed by the dialog plug-in, checked by the document and
  // content-workspace commands that take a path).
  std::shared_ptr<DialogPathGrants> dialog_grants;
  // The shell's services (composition/shell_services.hpp): made by the builder with every state,
  // replaced once by setup with the desktop's own; never empty once the builder returned.
  std::shared_ptr<SharedSlot<ShellServices>> shell_services;
  // A project content installed in place of the state's own (project_content.hpp); empty: none.
  std::shared_ptr<SharedSlot<ProjectContentControl>> project_content;
  std::shared_ptr<LatestResourceUsage> resource_usage;
};

}  // namespace vuru::desktop
