/*
 * Keeps one prepared runtime, made of the session service and a project-tree cache, in a slot that
 * is filled on demand and emptied on shutdown. prepare_agent_runtime fills the slot,
 * runtime_handles prepares and then hands out both components, and shutdown_runtime takes the
 * runtime out and clears its cache. Separate mutexes guard the slot, the worker registries and the
 * status, so reading a count or the status does not wait for a preparation.
 */
#include "desktop/lifecycle/agent_lifecycle.hpp"

#include <utility>

namespace vuru::desktop::lifecycle {
namespace {

constexpr std::string_view kProjectTreePath = "api/v1/project-tree";

}  // namespace

// Copies the session service into the fetch and passes the cache along by shared pointer, so every
// refresh made from the same runtime works on one cache.
core::control_plane::ProjectTreeHandles RuntimeHandles::project_tree_refresh() const {
  // The fetch keeps its own handle of the session service, so it stays valid after a shutdown.
  core::control_plane::ProjectTreeFetch fetch =
      [auth = auth_manager]() -> boost::asio::awaitable<core::CoreResult<core::project_tree::ProjectTree>> {
    // A named request: g++ 12 destroys a braced temporary argument of an awaited call twice.
    core::api::ApiRequest request{"GET", std::string(kProjectTreePath), std::nullopt, {}, {}, std::nullopt};
    co_return co_await auth->authorized_json<core::project_tree::ProjectTree>(std::move(request));
  };
  return core::control_plane::ProjectTreeHandles{std::move(fetch), project_tree_cache};
}

AgentLifecycle::AgentLifecycle(core::api::ClientEnvironment environment,
                               std::shared_ptr<core::auth::AuthManager> auth_manager,
                               std::shared_ptr<const core::device_identity::DeviceIdentity> device_identity,
                               events::EventSender event_sender)
    : environment_{std::move(environment)},
      auth_manager_{std::move(auth_manager)},
      device_identity_{std::move(device_identity)},
      event_sender_{std::move(event_sender)} {}

// Hands out a shared copy, which stays usable even if a shutdown empties the slot right after the
// lock is released.
std::shared_ptr<const AgentRuntime> AgentLifecycle::runtime() const {
  std::lock_guard lock{runtime_mutex_};
  return runtime_;
}

std::size_t AgentLifecycle::http_registered_workers() const {
  std::lock_guard lock{registry_mutex_};
  return http_worker_registry_.size();
}

std::size_t AgentLifecycle::websocket_registered_workers() const {
  std::lock_guard lock{registry_mutex_};
  return websocket_worker_registry_.size();
}

AgentStatusSnapshot agent_status(const AgentLifecycle& lifecycle) {
  std::shared_lock lock{lifecycle.status_mutex_};
  return lifecycle.status_;
}

// The check and the store happen under one lock, so two concurrent callers cannot each create a
// cache. No co_await stands inside, so the lock is never held across a suspension. An environment
// that fails validation leaves the slot empty, and the next call tries again.
boost::asio::awaitable<core::CoreResult<void>> prepare_agent_runtime(AgentLifecycle& lifecycle) {
  std::lock_guard lock{lifecycle.runtime_mutex_};
  if (lifecycle.runtime_) co_return core::CoreResult<void>{};
  if (auto valid = lifecycle.environment_.validate_runtime(); !valid) co_return std::move(valid).error();
  lifecycle.runtime_ = std::make_shared<const AgentRuntime>(
      AgentRuntime{lifecycle.auth_manager_, std::make_shared<core::project_tree::ProjectTreeCache>()});
  co_return core::CoreResult<void>{};
}

// The preparation has released runtime_mutex_ by the time runtime() takes it.
boost::asio::awaitable<core::CoreResult<RuntimeHandles>> runtime_handles(AgentLifecycle& lifecycle) {
  if (auto prepared = co_await prepare_agent_runtime(lifecycle); !prepared) co_return std::move(prepared).error();
  auto runtime = lifecycle.runtime();
  // A shutdown running at the same moment may have emptied the slot again.
  if (!runtime) co_return core::CoreError::invalid_config("Agent运行环境已经关闭");
  co_return RuntimeHandles{runtime->auth_manager, runtime->project_tree_cache};
}

boost::asio::awaitable<core::CoreResult<void>> shutdown_runtime(AgentLifecycle& lifecycle) {
  std::shared_ptr<const AgentRuntime> runtime;
  {
    std::lock_guard lock{lifecycle.runtime_mutex_};
    // The exchange gives the runtime to one caller only; a second shutdown finds null and returns
    // success without touching the cache.
    runtime = std::exchange(lifecycle.runtime_, nullptr);
  }
  {
    // The registries are emptied even when no runtime was prepared.
    std::lock_guard lock{lifecycle.registry_mutex_};
    lifecycle.http_worker_registry_.clear();
    lifecycle.websocket_worker_registry_.clear();
  }
  if (!runtime) co_return core::CoreResult<void>{};
  // Dropping the runtime would not be enough: handles given out earlier share this cache and would
  // still show the old tree. The result of the clearing is what the caller receives.
  co_return core::project_tree::clear_cached_tree(*runtime->project_tree_cache);
}

}  // namespace vuru::desktop::lifecycle
