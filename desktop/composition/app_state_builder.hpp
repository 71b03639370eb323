#pragma once
// Builds the application's services (AppServices), every manager included, once, and the state
// over them. The program builds its state here once; tests build theirs from their own options,
// and may hand in their own realtime and local-routing controls.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/api/api_client.hpp"
#include "core/api/product_profile.hpp"
#include "core/auth/auth_manager.hpp"
#include "core/error/core_error.hpp"
#include "core/profile/profile_service.hpp"
#include "core/realtime/manager.hpp"
#include "desktop/app_state/app_state.hpp"
#include "desktop/lifecycle/agent_host.hpp"
#include "desktop/local_routing/local_routing_ports.hpp"
#include "desktop/settings/settings_store.hpp"
#include "platform/credential_store.hpp"
#include "platform/proxy_settings_store.hpp"
#include "platform/root_certificate_store.hpp"

namespace vuru::desktop {

// What the state is built from. The program passes the Secret Service store and the built-in
// profile (composition::build_app_state()); tests pass an in-memory store and a loopback profile.
struct AppStateOptions {
  std::shared_ptr<platform::CredentialStore> credential_store;  // required
  // Resolved into the client environment and kept for diagnostics: its views must stay valid for
  // the state's life.
  core::api::ProductProfile profile = core::api::PRODUCTION_PROFILE;
  std::shared_ptr<settings::SettingsStore> settings;  // null: the settings file of the data folder
  core::auth::AuthManagerOptions auth;                 // for the session service's REST client
  core::api::ApiClientOptions api;                      // for the state's own REST client
  std::optional<std::filesystem::path> exchange_rate_cache_path;  // none: the cache's own default
  std::shared_ptr<RealtimeControl> realtime;          // null: a RealtimeManager built with the options below
  // Its clocks, sleep and connector; no cursor path: <data folder>/realtime/cursors-v1.json.
  core::realtime::RealtimeManagerOptions realtime_options;
  std::shared_ptr<LocalRoutingControl> local_routing;  // null: a LocalRoutingManager over the three below
  // The stores local routing writes: null gives in-memory ones (the program passes GSettings and
  // the NSS user database), so a test never touches the desktop's proxy settings.
  std::shared_ptr<platform::ProxySettingsStore> proxy_settings;
  std::shared_ptr<platform::RootCertificateStore> root_certificates;
  // The folder of the proxy lease and routing preferences; none: <data folder>/local-routing.
  std::optional<std::filesystem::path> local_routing_folder;
  // Where its proxy and PAC server listen; all 0: the system picks (the demo fixes them).
  local_routing::LocalRoutingPorts local_routing_ports_for_test;
  lifecycle::AgentSetup agent;                         // the agent's worker pools and time limits
  core::profile::ProfileServiceOptions profile_service;  // avatar upload hosts, test CA
  std::optional<std::string> documents_extra_ca_pem;  // the document transfer client's test CA
  std::filesystem::path device_signal_root = "/";        // where the stable device signal is read
  // What the content-workspace moves ask of a volume; null: the file systems' own answers.
  std::shared_ptr<const platform::VolumeFacts> volume_facts;
  // Where the commands' blocking work runs; null: the process's pool (four threads, never
  // destroyed, so no exit path waits for a walk in hand).
  std::shared_ptr<core::BlockingPool> blocking_pool;
  // The toolbox's CPU-heavy tools; null: the process's toolbox pool (never destroyed either, so
  // no exit path waits for a key generation in hand).
  std::shared_ptr<core::toolbox::ToolPool> toolbox_pool;
};

}  // namespace vuru::desktop

namespace vuru::desktop::composition {

// Builds in this order, stopping at the first error: the device identity (loaded, or created and
// stored; a stored record that cannot be read is an error and stays untouched), the client
// environment, the session service, the document keyring, the profile service, the REST client,
// the exchange-rate cache, the realtime session, the settings, the content workspace of the
// settings' folder and the document service, the agent lifecycle, local routing; then the state
// over them. Nothing is contacted.
core::CoreResult<std::shared_ptr<AppState>> build_app_state(AppStateOptions options);

// The program's state: the Secret Service store, the built-in environment, the settings file, the
// desktop's proxy settings and NSS user database for local routing.
core::CoreResult<std::shared_ptr<AppState>> build_app_state();

// A state without a desktop session: an in-memory credential store (nothing of the session or
// the identity survives the process), the built-in environment, the given settings or those of
// the data folder; the exchange-rate cache and local routing keep their files beside the settings.
core::CoreResult<std::shared_ptr<AppState>> build_headless_app_state(
    std::shared_ptr<settings::SettingsStore> settings = nullptr);

// The same for tests of the shell alone, which cannot handle an error here. Nothing is contacted
// unless a session command runs. Aborts when the built-in environment or the session service
// cannot be built, which only a broken build causes.
std::shared_ptr<AppState> headless_app_state_for_test(std::shared_ptr<settings::SettingsStore> settings);

}  // namespace vuru::desktop::composition
