#pragma once
// The update check and the download-and-install flow over the update-state slot: both hold the
// slot's operation lock for their whole run, publish every state they reach and map each failure
// of the updater to its error state and CommandError (category "DESKTOP", retryable).

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/common/result.hpp"
#include "core/error/command_error.hpp"
#include "desktop/update/update_state.hpp"
#include "desktop/update/updater.hpp"

namespace vuru::core::auth {
class AuthManager;
}
namespace vuru::core::project_tree {
struct ProjectTree;
}
namespace vuru::desktop {
class Shell;
}  // namespace vuru::desktop
namespace vuru::desktop::lifecycle {
class AgentHost;
}
namespace vuru::desktop::resource_monitor {
class ResourceMonitor;
}

namespace vuru::desktop::update {

// After the first, a "downloading" state is published at most once per this interval; the byte
// counter itself counts every chunk.
inline constexpr std::chrono::milliseconds kProgressInterval{250};
// The start-up check runs this long after start.
inline constexpr std::chrono::seconds kSilentCheckDelay{6};

// checking, then up_to_date or available; the published state, or the error state's CommandError
// (UPDATE_INITIALIZATION_FAILED, UPDATE_CHECK_FAILED). Without an update source (a null updater)
// only "not_configured" is published and returned, logged once at info level.
boost::asio::awaitable<core::Result<UpdateState, core::CommandError>> check_for_updates(UpdateStateSlot& slot,
                                                                                      const UpdaterFactory& updater);

// What an install stops around the replacement of the program file and brings back when it fails.
struct InstallContext {
  std::shared_ptr<lifecycle::AgentHost> agent;
  std::shared_ptr<core::auth::AuthManager> auth;  // the agent starts again only for a session
  // Stops same-domain routing with the system proxy restored; never fails.
  std::function<boost::asio::awaitable<void>()> restore_system_proxy;
  // Brings local routing in line with the account and `tree`; never fails.
  std::function<boost::asio::awaitable<void>(std::optional<core::project_tree::ProjectTree> tree)>
      reconcile_local_routing;
  // Marks the program as quitting, before the restart.
  std::function<void()> begin_exit;
};

// Checks again ("not_configured" without an update source, returned like "up_to_date"),
// downloads (downloading per chunk, throttled), ready_to_install, restores the system proxy,
// shuts the agent runtime down, installing, installs and restarts the installed program; only
// "up_to_date" (or "not_configured") returns successfully, and the restart returns only under a test hook
// (then with the installing state). Errors: UPDATE_INITIALIZATION_FAILED, UPDATE_CHECK_FAILED,
// UPDATE_DOWNLOAD_FAILED (agent and routing untouched), UPDATE_AGENT_SHUTDOWN_FAILED (local
// routing reconciled with the current tree, so proxy and routing agree again) and
// UPDATE_INSTALL_FAILED (routing reconciled; the agent started again when a session exists).
boost::asio::awaitable<core::Result<UpdateState, core::CommandError>> download_and_install(
    Shell& app, const InstallContext& context, UpdateStateSlot& slot, const UpdaterFactory& updater,
    resource_monitor::ResourceMonitor& monitor);

// Waits kSilentCheckDelay, then runs the check once; a failure is only logged (its state was
// published by the check).
boost::asio::awaitable<void> silent_check_after_start(std::shared_ptr<UpdateStateSlot> slot, UpdaterFactory updater);

}  // namespace vuru::desktop::update
