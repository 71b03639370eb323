#pragma once
// AgentLifecycle: the record of the agent and its runtime that AppState holds. It owns the agent
// status shown to the front end, the registries of registered tunnel workers and the runtime slot.
//
// The runtime holds the agent's shared components. In this build they are the session service and
// the project-tree cache the online context refreshes; the control stream, the tunnel worker
// pools, the capture store and the WebSocket inspector join the runtime with the agent, and with
// them the operations that start and stop it.
//
// Locks: the runtime slot, the status and the registries each have their own blocking lock, held
// only to copy or swap a value and never across an await. Every operation may be called from any
// task.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>

#include "core/agent/agent_status.hpp"
#include "core/api/client_environment.hpp"
#include "core/auth/auth_manager.hpp"
#include "core/control_plane/refresh.hpp"
#include "core/device_identity/device_identity.hpp"
#include "core/error/core_error.hpp"
#include "core/project_tree/cache.hpp"
#include "desktop/events/app_event.hpp"

namespace vuru::desktop::lifecycle {

using AgentStatusSnapshot = core::agent::AgentStatusSnapshot;

// The agent's shared components, built once per prepared runtime.
struct AgentRuntime {
  std::shared_ptr<core::auth::AuthManager> auth_manager;
  std::shared_ptr<core::project_tree::ProjectTreeCache> project_tree_cache;
};

// The two components that the project-tree refreshes of the application state use.
struct RuntimeHandles {
  std::shared_ptr<core::auth::AuthManager> auth_manager;
  std::shared_ptr<core::project_tree::ProjectTreeCache> project_tree_cache;

  // The refresh over these handles: GET api/v1/project-tree through the authorised-request scheme
  // into the runtime's cache.
  core::control_plane::ProjectTreeHandles project_tree_refresh() const;
};

class AgentLifecycle {
 public:
  // Cannot fail; the runtime slot starts empty and the status at its initial value.
  AgentLifecycle(core::api::ClientEnvironment environment, std::shared_ptr<core::auth::AuthManager> auth_manager,
                 std::shared_ptr<const core::device_identity::DeviceIdentity> device_identity,
                 events::EventSender event_sender);
  AgentLifecycle(const AgentLifecycle&) = delete;
  AgentLifecycle& operator=(const AgentLifecycle&) = delete;

  const core::api::ClientEnvironment& environment() const noexcept { return environment_; }
  const std::shared_ptr<core::auth::AuthManager>& auth_manager() const noexcept { return auth_manager_; }
  const std::shared_ptr<const core::device_identity::DeviceIdentity>& device_identity() const noexcept {
    return device_identity_;
  }

  // The prepared runtime, or null while none is prepared.
  std::shared_ptr<const AgentRuntime> runtime() const;

  // Worker slots registered with the service, one set per tunnel kind.
  std::size_t http_registered_workers() const;
  std::size_t websocket_registered_workers() const;

 private:
  friend AgentStatusSnapshot agent_status(const AgentLifecycle& lifecycle);
  friend boost::asio::awaitable<core::CoreResult<void>> prepare_agent_runtime(AgentLifecycle& lifecycle);
  friend boost::asio::awaitable<core::CoreResult<void>> shutdown_runtime(AgentLifecycle& lifecycle);

  core::api::ClientEnvironment environment_;
  std::shared_ptr<core::auth::AuthManager> auth_manager_;
  std::shared_ptr<const core::device_identity::DeviceIdentity> device_identity_;
  events::EventSender event_sender_;

  mutable std::mutex runtime_mutex_;
  std::shared_ptr<const AgentRuntime> runtime_;

  mutable std::shared_mutex status_mutex_;
  AgentStatusSnapshot status_;

  mutable std::mutex registry_mutex_;
  std::set<std::size_t> http_worker_registry_;
  std::set<std::size_t> websocket_worker_registry_;
};

// A copy of the agent status; never fails.
AgentStatusSnapshot agent_status(const AgentLifecycle& lifecycle);

// Builds the runtime unless one is prepared: the environment's runtime settings are checked first
// (their InvalidConfig error is returned and nothing is built), then an empty project-tree cache.
boost::asio::awaitable<core::CoreResult<void>> prepare_agent_runtime(AgentLifecycle& lifecycle);

// The runtime's two handles, preparing the runtime when none is; its error otherwise.
boost::asio::awaitable<core::CoreResult<RuntimeHandles>> runtime_handles(AgentLifecycle& lifecycle);

// Takes the runtime out of its slot and empties what it cached (the project tree); the worker
// registries are emptied. The cache's error is returned after everything else was done. With no
// runtime prepared: success, nothing changes.
boost::asio::awaitable<core::CoreResult<void>> shutdown_runtime(AgentLifecycle& lifecycle);

}  // namespace vuru::desktop::lifecycle
