#pragma once
// AgentRuntime: the long-lived components that connect this device to the tunnel service: the
// control-stream client, the HTTP and WebSocket tunnel worker pools, and the project-tree cache
// they share. Built once per prepared runtime and immutable afterwards; shared by reference.
//
// run() is the body of one agent task: it runs the control task and both worker pools side by
// side until the first of them ends or the agent token is cancelled, then cancels the others, lets
// them finish and reports the first error (see run()).

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <functional>
#include <memory>

#include "core/api/client_environment.hpp"
#include "core/control/control_stream.hpp"
#include "core/error/core_error.hpp"
#include "core/project_tree/cache.hpp"
#include "core/sync/cancellation.hpp"

namespace vuru::core::agent {

namespace asio = boost::asio;

// How many threads run the agent's io_context (the product's and the benchmarks'). Every
// component keeps to strands of its own (each tunnel worker has one), so more than one is safe.
std::size_t agent_thread_count() noexcept;

// A pool of tunnel workers that follows the control connection (the HTTP and WebSocket worker
// managers): it keeps one set of workers per ready control connection.
class WorkerPool {
 public:
  virtual ~WorkerPool() = default;
  // Runs the pool until `token` is cancelled (success) or it fails for good (the error).
  virtual asio::awaitable<CoreResult<void>> run(control::ConnectionWatch::Receiver connection,
                                               sync::CancellationToken token) = 0;
};

// Builds a worker pool over the shared channel and the runtime's project-tree cache.
using WorkerPoolFactory = std::function<CoreResult<std::shared_ptr<WorkerPool>>(
    const api::GrpcChannel& channel, const std::shared_ptr<project_tree::ProjectTreeCache>& project_tree)>;

// The application services the agent uses.
struct AgentServices {
  std::shared_ptr<control::SessionAccess> session;
  std::shared_ptr<control::ProjectTreeSource> tree_source;
  Uuid installation_id;                                 // of the local device identity
  std::shared_ptr<control::DocumentService> documents;  // null when the application has none
};

struct AgentOptions {
  control::ControlOptions control;
  // Empty: the runtime has no such pool, and its place in the run ends only with the run.
  WorkerPoolFactory http_workers;
  WorkerPoolFactory websocket_workers;
};

class AgentRuntime : public std::enable_shared_from_this<AgentRuntime> {
 public:
  // In this order, returning the first failure: the environment's runtime check, an empty
  // project-tree cache, the control client with the channel, the HTTP pool, the WebSocket pool.
  static CoreResult<std::shared_ptr<AgentRuntime>> create(api::ClientEnvironment environment,
                                                          AgentServices services, AgentOptions options = {});

  AgentRuntime(const AgentRuntime&) = delete;
  AgentRuntime& operator=(const AgentRuntime&) = delete;

  const std::shared_ptr<control::ControlStreamClient>& control() const noexcept { return control_; }
  const std::shared_ptr<project_tree::ProjectTreeCache>& project_tree() const noexcept { return project_tree_; }
  const AgentServices& services() const noexcept { return services_; }

  control::ControlEvents::Receiver subscribe_control_events() const { return control_->subscribe_events(); }

  // One agent run. The control task and the pools each get a child of a run token derived from
  // `agent_token`; the first of them to end (or the agent token) cancels the run token, the rest
  // are awaited, and the result is the first error among: the one that ended first, then control,
  // HTTP pool, WebSocket pool. Success when none failed. Runs on a strand of the awaiting executor.
  asio::awaitable<CoreResult<void>> run(sync::CancellationToken agent_token);

 private:
  AgentRuntime() = default;

  AgentServices services_;
  std::shared_ptr<project_tree::ProjectTreeCache> project_tree_;
  std::shared_ptr<control::ControlStreamClient> control_;
  std::shared_ptr<WorkerPool> http_workers_;
  std::shared_ptr<WorkerPool> websocket_workers_;
};

}  // namespace vuru::core::agent
