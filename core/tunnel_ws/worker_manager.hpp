#pragma once
// WebSocketWorkerManager: the pool of WebSocket tunnel workers that follows the control
// connection. While a ControlConnectionContext is published it keeps worker_count workers, each
// holding one WebSocketWorkStream and serving at most one tunnelled WebSocket at a time; a new
// connection_id replaces the pool, an absent context stops it. Stopping a pool gives its workers
// 3 seconds to close their tunnels before they are aborted.
//
// Each worker reconnects with the back-off 1, 2, 4, 8, 16, 30, 30, ... seconds (never reset
// within a pool); a session rejection, ControlTerminated or an Api 426 stops it for good.
// Workers report through WebSocketWorkerEvent on a broadcast channel (1024 places).
//
// Executors: run() moves onto a strand of the executor it is awaited on; every worker runs on a
// strand of its own.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "core/agent/agent_runtime.hpp"
#include "core/common/random_unavailable.hpp"
#include "core/control/reconnect.hpp"
#include "core/tunnel_ws/inspector.hpp"
#include "core/tunnel_ws/worker_event.hpp"
#include "core/tunnel_ws/worker_session.hpp"

namespace vuru::core::tunnel_ws {

inline constexpr std::size_t kWorkerEventCapacity = 1024;
// The "disconnected" message of a worker attempt that cannot be named; the worker tries again.
inline constexpr std::string_view kWorkerIdUnavailable = random_unavailable_message<"无法生成WebSocket Worker标识，稍后重试">;

struct WebSocketWorkerOptions {
  static constexpr std::chrono::seconds kGracePeriod{3};

  std::chrono::nanoseconds grace_period = kGracePeriod;
  std::chrono::nanoseconds registration_timeout = kRegistrationTimeout;
  // How long a local connection a worker closes waits for the answering Close, beside the relay.
  std::chrono::nanoseconds close_answer_wait = kCloseAnswerWait;
  // The waits between attempts; null: real seconds (control::SteadyBackoffTimer).
  std::shared_ptr<control::BackoffTimer> backoff_timer;
  // When set, the workers publish here instead of on a channel of the manager's own, so that a
  // listener can subscribe before the agent runtime builds the manager.
  std::optional<WorkerEvents::Sender> events;
};

class WebSocketWorkerManager final : public agent::WorkerPool,
                                     public std::enable_shared_from_this<WebSocketWorkerManager> {
 public:
  // InvalidConfig "WebSocket Worker数量必须大于0" when worker_count is 0.
  static CoreResult<std::shared_ptr<WebSocketWorkerManager>> create(
      std::size_t worker_count, std::shared_ptr<control::SessionAccess> auth, api::GrpcChannel channel,
      std::shared_ptr<project_tree::ProjectTreeCache> project_tree, std::shared_ptr<WebSocketInspector> inspector,
      WebSocketWorkerOptions options = {});

  // Follows `connection` until `token` is cancelled or the channel closes; always success.
  asio::awaitable<CoreResult<void>> run(control::ConnectionWatch::Receiver connection,
                                       sync::CancellationToken token) override;

  WorkerEvents::Receiver subscribe() const { return events_.subscribe(); }
  const std::shared_ptr<WebSocketInspector>& inspector() const noexcept { return inspector_; }

  struct PoolHandle;

 private:
  WebSocketWorkerManager(std::size_t worker_count, std::shared_ptr<control::SessionAccess> auth, api::GrpcChannel channel,
                         std::shared_ptr<project_tree::ProjectTreeCache> project_tree,
                         std::shared_ptr<WebSocketInspector> inspector, WebSocketWorkerOptions options);

  asio::awaitable<CoreResult<void>> run_on_strand(control::ConnectionWatch::Receiver connection,
                                                 sync::CancellationToken token);
  asio::awaitable<std::shared_ptr<PoolHandle>> start_pool(const control::ControlConnectionContext& context);
  static asio::awaitable<void> stop_pool(std::shared_ptr<PoolHandle>& pool);
  asio::awaitable<void> supervise_pool(control::ControlConnectionContext context, sync::CancellationToken token);
  asio::awaitable<void> run_worker(std::uint64_t slot, control::ControlConnectionContext context,
                                  sync::CancellationToken token);

  api::GrpcChannel channel_;
  std::shared_ptr<control::SessionAccess> auth_;
  std::shared_ptr<project_tree::ProjectTreeCache> project_tree_;
  WorkerEvents::Sender events_;
  std::shared_ptr<WebSocketInspector> inspector_;
  std::size_t worker_count_;
  WebSocketWorkerOptions options_;
};

// The agent runtime's factory for the WebSocket pool: the manager over the runtime's channel and
// project-tree cache, with `auth`, `inspector` (the application's one inspector) and
// `worker_count` (the client environment's websocket_worker_count).
agent::WorkerPoolFactory websocket_worker_pool_factory(std::shared_ptr<control::SessionAccess> auth,
                                                       std::shared_ptr<WebSocketInspector> inspector,
                                                       std::size_t worker_count, WebSocketWorkerOptions options = {});

}  // namespace vuru::core::tunnel_ws
