#include "core/tunnel_http/manager.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution/relationship.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include <atomic>
#include <exception>
#include <optional>

#include "core/common/exception_text.hpp"
#include "core/log/log.hpp"
#include "core/sync/unless_cancelled.hpp"

namespace vuru::core::tunnel_http {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kLogTarget = "vexlin_vuru_core::http_worker";

// The executor below a strand, so that every worker gets a strand of its own instead of sharing
// the caller's.
asio::any_io_executor base_executor(const asio::any_io_executor& executor) {
  if (const auto* s = executor.target<asio::strand<asio::io_context::executor_type>>()) return s->get_inner_executor();
  if (const auto* s = executor.target<asio::strand<asio::any_io_executor>>()) return s->get_inner_executor();
  return executor;
}

// A worker's strand. Its inner executor hands work on as a continuation: when the strand has
// more to run after a handler (a coroutine's next step, a wait's post), it goes on on the same
// thread instead of waking another thread of the pool; work from other threads (gRPC's, say)
// still wakes one. Over an io_context the strand is of the concrete executor: it fits in an
// any_io_executor without a heap block, so that the copies every operation and hand-over makes
// of the worker's executor allocate nothing.
asio::any_io_executor worker_strand(const asio::any_io_executor& base) {
  if (const auto* io = base.target<asio::io_context::executor_type>()) {
    return asio::make_strand(asio::prefer(*io, asio::execution::relationship.continuation));
  }
  return asio::make_strand(asio::any_io_executor{asio::prefer(base, asio::execution::relationship.continuation)});
}

struct PoolHandle {
  std::string key;                 // the connection_id the pool serves
  sync::CancellationToken token;   // the pool's root token
  sync::CancellationToken ended;   // cancelled once the pool task has ended
};

// The pool task: every slot's worker at once; ends when the last worker has ended.
asio::awaitable<void> supervise_pool(control::ControlConnectionContext context,
                                    std::shared_ptr<const WorkerShared> shared, sync::CancellationToken token) {
  const asio::any_io_executor base = shared->request_executor;
  const std::size_t count = shared->options.worker_count;
  auto remaining = std::make_shared<std::atomic<std::size_t>>(count);
  sync::CancellationToken all_ended;
  for (std::size_t slot = 0; slot < count; ++slot) {
    asio::co_spawn(worker_strand(base), run_worker(slot, context, shared, token.child_token()),
                  [remaining, all_ended](std::exception_ptr failure) {
                    if (failure) {
                      log::warn(kLogTarget, "HTTP Worker Slot任务异常终止",
                                {{"error", exception_text(failure, "unknown exception")}});
                    }
                    if (remaining->fetch_sub(1) == 1) all_ended.cancel();
                  });
  }
  co_await all_ended.cancelled();
}

}  // namespace

CoreResult<std::shared_ptr<HttpWorkerManager>> HttpWorkerManager::create(
    HttpWorkerDependencies dependencies, api::GrpcChannel channel, std::shared_ptr<project_tree::ProjectTreeCache> tree) {
  ForwarderOptions forwarder_options = dependencies.forwarder;
  if (channel.message_limit != 0) forwarder_options.message_limit = channel.message_limit;
  if (!forwarder_options.session) forwarder_options.session = dependencies.session;
  auto forwarder = ForwarderContext::create(std::move(forwarder_options));
  if (!forwarder) return std::move(forwarder).error();
  if (dependencies.options.worker_count == 0) return CoreError::invalid_config("HTTP Worker数量必须大于0");
  std::shared_ptr<HttpWorkerManager> manager{new HttpWorkerManager()};
  manager->dependencies_ = std::move(dependencies);
  manager->channel_ = std::move(channel);
  manager->tree_ = std::move(tree);
  manager->forwarder_ = std::move(*forwarder);
  return manager;
}

asio::awaitable<CoreResult<void>> HttpWorkerManager::run(control::ConnectionWatch::Receiver connection,
                                                        sync::CancellationToken token) {
  const asio::any_io_executor base = base_executor(co_await asio::this_coro::executor);
  auto shared = std::make_shared<WorkerShared>(WorkerShared{channel_, dependencies_.session, tree_, forwarder_, events_,
                                                            dependencies_.options, base});
  std::optional<PoolHandle> pool;

  const auto start_pool = [&](const control::ControlConnectionContext& context) {
    PoolHandle handle{context.connection_id, sync::CancellationToken{}, sync::CancellationToken{}};
    asio::co_spawn(asio::make_strand(base), supervise_pool(context, shared, handle.token),
                  [ended = handle.ended](std::exception_ptr failure) {
                    if (failure) {
                      log::warn(kLogTarget, "等待HTTP Worker池关闭失败",
                                {{"error", exception_text(failure, "unknown exception")}});
                    }
                    ended.cancel();
                  });
    pool = std::move(handle);
  };
  // Waits for the pool to end; no time limit.
  const auto stop_pool = [&]() -> asio::awaitable<void> {
    if (!pool) co_return;
    PoolHandle handle = std::move(*pool);
    pool.reset();
    handle.token.cancel();
    co_await handle.ended.cancelled();
  };

  if (auto current = connection.borrow_and_update()) start_pool(*current);
  for (;;) {
    auto change = connection.changed();
    const auto next = co_await sync::unless_cancelled(token, std::move(change));
    if (token.is_cancelled() || !next) break;
    if (!*next) break;  // the control stream is gone
    const auto value = connection.borrow();
    if (pool && (!value || value->connection_id != pool->key)) co_await stop_pool();
    if (!pool && value) start_pool(*value);
  }
  co_await stop_pool();
  co_return CoreResult<void>{};
}

agent::WorkerPoolFactory http_worker_factory(HttpWorkerDependencies dependencies,
                                             std::function<void(const std::shared_ptr<HttpWorkerManager>&)> on_created) {
  return [dependencies = std::move(dependencies), on_created = std::move(on_created)](
             const api::GrpcChannel& channel, const std::shared_ptr<project_tree::ProjectTreeCache>& tree)
             -> CoreResult<std::shared_ptr<agent::WorkerPool>> {
    auto manager = HttpWorkerManager::create(dependencies, channel, tree);
    if (!manager) return std::move(manager).error();
    if (on_created) on_created(*manager);
    return std::shared_ptr<agent::WorkerPool>(std::move(*manager));
  };
}

}  // namespace vuru::core::tunnel_http
