#pragma once
// HttpWorkerManager: the pool of HTTP tunnel workers that follows the control connection. While a
// control session is ready it runs one pool of worker_count workers keyed by the session's
// connection_id; a new connection_id, or the context becoming absent, stops the pool (waiting for
// it) before the next one starts. Each worker holds one HttpWorkStream (worker.hpp) and reports
// its life as HttpWorkerEvent values on the manager's broadcast channel (1024 places).
//
// The agent runtime runs it as its HTTP worker pool: http_worker_factory() gives the factory that
// AgentOptions::http_workers takes.

#include <functional>
#include <memory>

#include "core/agent/agent_runtime.hpp"
#include "core/tunnel_http/forwarder.hpp"
#include "core/tunnel_http/worker.hpp"
#include "core/tunnel_http/worker_events.hpp"

namespace vuru::core::tunnel_http {

struct HttpWorkerDependencies {
  std::shared_ptr<control::SessionAccess> session;  // the access token of every attempt
  ForwarderOptions forwarder;  // message_limit is taken from the channel
  HttpWorkerOptions options;
};

class HttpWorkerManager final : public agent::WorkerPool {
 public:
  static constexpr std::size_t kEventCapacity = 1024;

  // Builds the forwarder (its Http error is returned unchanged), then refuses a worker count of 0
  // with InvalidConfig "HTTP Worker数量必须大于0". Nothing runs until run().
  static CoreResult<std::shared_ptr<HttpWorkerManager>> create(HttpWorkerDependencies dependencies,
                                                               api::GrpcChannel channel,
                                                               std::shared_ptr<project_tree::ProjectTreeCache> tree);

  // A receiver of the events published from now on.
  HttpWorkerEvents::Receiver subscribe_events() const { return events_.subscribe(); }
  const std::shared_ptr<ForwarderContext>& forwarder() const noexcept { return forwarder_; }

  // Follows `connection` until `token` is cancelled or the channel closes; returns only after the
  // current pool has ended. Never fails.
  boost::asio::awaitable<CoreResult<void>> run(control::ConnectionWatch::Receiver connection,
                                       sync::CancellationToken token) override;

 private:
  HttpWorkerManager() : events_{kEventCapacity} {}

  HttpWorkerDependencies dependencies_;
  api::GrpcChannel channel_;
  std::shared_ptr<project_tree::ProjectTreeCache> tree_;
  std::shared_ptr<ForwarderContext> forwarder_;
  HttpWorkerEvents::Sender events_;
};

// The factory for AgentOptions::http_workers. `on_created`, when set, is told of every manager
// built (the lifecycle subscribes to its events).
agent::WorkerPoolFactory http_worker_factory(
    HttpWorkerDependencies dependencies,
    std::function<void(const std::shared_ptr<HttpWorkerManager>&)> on_created = {});

}  // namespace vuru::core::tunnel_http
