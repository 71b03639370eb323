#pragma once
// AgentHost: the home of the application's agent, one in AppServices. It builds the agent's
// lifecycle (core/agent/lifecycle.hpp) on first use, over the application's session service and
// device identity, and maps that lifecycle's announcements onto the application's event channel:
// agent-state, control and project-tree as front-end events, notifications as they are, and a
// session the service no longer accepts as the internal session-invalidated event.
//
// The agent (its control task, worker pools and event bridges) runs on a thread of its own, so
// neither the commands' runtime nor a test's private loop has to serve it. The free functions
// below are the operations the rest of the desktop calls; each may be awaited from any executor.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstddef>
#include <memory>
#include <mutex>

#include "core/agent/agent_runtime.hpp"
#include "core/agent/agent_status.hpp"
#include "core/agent/lifecycle.hpp"
#include "core/api/client_environment.hpp"
#include "core/auth/auth_manager.hpp"
#include "core/capture/request_debugger.hpp"
#include "core/control_plane/refresh.hpp"
#include "core/device_identity/device_identity.hpp"
#include "core/error/core_error.hpp"
#include "core/project_tree/cache.hpp"
#include "core/request_execution/executor.hpp"
#include "core/sync/cancellation.hpp"
#include "core/tunnel_ws/inspector.hpp"
#include "desktop/events/app_event.hpp"

namespace vuru::core::control {
class DocumentService;
}
namespace vuru::core::tunnel_http {
class PortalServer;
}

namespace vuru::desktop::lifecycle {

using AgentStatusSnapshot = core::agent::AgentStatusSnapshot;

// How the agent is built: its control options, its worker pools and its time limits.
struct AgentSetup {
  core::agent::AgentOptions runtime;
  core::agent::LifecycleOptions lifecycle;
  // The application's one WebSocket inspector; a new one when none is given.
  std::shared_ptr<core::tunnel_ws::WebSocketInspector> websocket_inspector;
  // The application's one capture store; a new one with the default limits when none is given.
  std::shared_ptr<core::capture::RequestDebugger> request_debugger;
  // The request composer's client settings (only tests set them).
  core::request_execution::ComposerClientSettings composer;
  // The API documents the control stream and the portal branch of the HTTP workers serve; null:
  // none (the hello offers no document capability, portal requests are refused).
  std::shared_ptr<core::control::DocumentService> documents;
  std::shared_ptr<core::tunnel_http::PortalServer> portal;
};

// The two components that the project-tree refreshes of the application state use.
struct RuntimeHandles {
  std::shared_ptr<core::auth::AuthManager> auth_manager;
  std::shared_ptr<core::project_tree::ProjectTreeCache> project_tree_cache;

  // The refresh over these handles: GET api/v1/project-tree through the authorised-request scheme
  // into the runtime's cache.
  core::control_plane::ProjectTreeHandles project_tree_refresh() const;
};

class AgentHost {
 public:
  // Cannot fail and starts nothing: the agent's thread and lifecycle come with the first operation.
  AgentHost(core::api::ClientEnvironment environment, std::shared_ptr<core::auth::AuthManager> auth_manager,
                 std::shared_ptr<const core::device_identity::DeviceIdentity> device_identity,
                 events::EventSender event_sender, AgentSetup setup = {});
  // Ends the agent's thread; tasks still on it are dropped. Shut the runtime down first.
  ~AgentHost();
  AgentHost(const AgentHost&) = delete;
  AgentHost& operator=(const AgentHost&) = delete;

  const core::api::ClientEnvironment& environment() const noexcept { return environment_; }
  const std::shared_ptr<core::auth::AuthManager>& auth_manager() const noexcept { return auth_manager_; }
  const std::shared_ptr<const core::device_identity::DeviceIdentity>& device_identity() const noexcept {
    return device_identity_;
  }

  // The agent's lifecycle, built on the first call.
  core::agent::AgentLifecycle& agent();
  // The built lifecycle, or null before the first operation.
  std::shared_ptr<core::agent::AgentLifecycle> built() const;
  // Publishes agent-state with `status`, as the agent's own changes are published.
  void publish_status(const AgentStatusSnapshot& status) const;

  // The prepared runtime, or null while none is prepared.
  std::shared_ptr<core::agent::AgentRuntime> runtime() const;

  // The one WebSocket inspector: the same before, during and after every runtime.
  const std::shared_ptr<core::tunnel_ws::WebSocketInspector>& websocket_inspector() const noexcept {
    return setup_.websocket_inspector;
  }
  // The one capture store: the same before, during and after every runtime; the HTTP workers of
  // each runtime record into it.
  const std::shared_ptr<core::capture::RequestDebugger>& request_debugger() const noexcept {
    return setup_.request_debugger;
  }
  const core::request_execution::ComposerClientSettings& composer_settings() const noexcept { return setup_.composer; }
  // Ends the inspector and capture event bridges of the runtime being shut down.
  void end_record_bridges() const;

  // Worker slots registered with the service, one count per tunnel kind.
  std::size_t http_registered_workers() const;
  std::size_t websocket_registered_workers() const;

 private:
  core::CoreResult<std::shared_ptr<core::agent::AgentRuntime>> build_runtime() const;

  core::api::ClientEnvironment environment_;
  std::shared_ptr<core::auth::AuthManager> auth_manager_;
  std::shared_ptr<const core::device_identity::DeviceIdentity> device_identity_;
  events::EventSender event_sender_;
  AgentSetup setup_;

  mutable std::mutex mutex_;
  std::unique_ptr<boost::asio::thread_pool> thread_;
  // A strand of thread_ for the worker bridges, once it exists.
  boost::asio::any_io_executor executor_;
  // The record bridges' own thread: they turn the changes gathered into events there, off the
  // thread that serves the tunnels.
  std::unique_ptr<boost::asio::thread_pool> records_thread_;
  boost::asio::any_io_executor records_executor_;  // records_thread_'s, set with it and kept
  std::shared_ptr<core::agent::AgentLifecycle> agent_;
  // Cancels the inspector and capture event bridges of the runtime built last (both stores outlive
  // runtimes, so their channels never close by themselves).
  mutable std::optional<core::sync::CancellationToken> record_bridges_;
};

// A copy of the agent status; the initial status before the agent was ever built. Never fails.
AgentStatusSnapshot agent_status(const AgentHost& lifecycle);

// Builds the runtime unless one is prepared; the runtime's error (the environment check first)
// is returned and nothing is kept.
boost::asio::awaitable<core::CoreResult<void>> prepare_agent_runtime(AgentHost& lifecycle);

// The session service and the runtime's project-tree cache, preparing the runtime when none is;
// its error otherwise.
boost::asio::awaitable<core::CoreResult<RuntimeHandles>> runtime_handles(AgentHost& lifecycle);

// The request executor's context over the prepared runtime (its project-tree cache), the capture
// store and the session service, preparing the runtime when none is; its error otherwise.
boost::asio::awaitable<core::CoreResult<std::shared_ptr<const core::request_execution::RequestExecutionContext>>>
request_execution_handle(AgentHost& lifecycle);

// Prepares and starts the agent task unless one runs; the status afterwards or the preparation error.
boost::asio::awaitable<core::CoreResult<AgentStatusSnapshot>> start_agent(AgentHost& lifecycle);

// Stops a running agent task within the stop bound; the status afterwards. Cannot fail.
boost::asio::awaitable<AgentStatusSnapshot> stop_agent(AgentHost& lifecycle);

// Stops the agent and drops the prepared runtime, emptying its project-tree cache, the capture
// store and the WebSocket inspector. With no runtime prepared only the stop. Cannot fail.
boost::asio::awaitable<core::CoreResult<void>> shutdown_runtime(AgentHost& lifecycle);

}  // namespace vuru::desktop::lifecycle
