/*
 * Keeps a fixed number of WebSocket workers running for the control connection published at the
 * moment, and takes them down when it changes, vanishes or the caller cancels. A follower loop
 * spawns one supervisor per pool; the supervisor spawns one retrying coroutine per slot and counts
 * their ends. A cancellation token carries the stop downwards, and bounded queues carry the ends
 * back up, so the loop can wait for the old pool's end before it starts the next. Stopping is
 * polite first, through the token, and forced once a grace period shared by the whole pool runs
 * out.
 */
#include "core/tunnel_ws/worker_manager.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution/relationship.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <vector>

#include "core/common/exception_text.hpp"
#include "core/common/uuid_v7.hpp"
#include "core/log/log.hpp"
#include "core/sync/bounded_queue.hpp"
#include "core/sync/first_of.hpp"
#include "core/sync/unless_cancelled.hpp"

namespace vuru::core::tunnel_ws {
namespace {

using Clock = std::chrono::steady_clock;

// A new strand on the io_context beneath `executor`, a strand of it included: a strand of an
// io_context executor fits in an any_io_executor without a heap copy, which each of Beast's and
// Asio's operations would otherwise make, and no work passes through two strands. The strand hands
// its next step on as a continuation, so on a pool of threads it goes on on the thread that ran the
// last one instead of waking another.
asio::any_io_executor own_strand(const asio::any_io_executor& executor) {
  using IoExecutor = asio::io_context::executor_type;
  // The preference is put on the io_context executor before a strand is wrapped round it, because
  // a strand submits its own work through that inner executor.
  const auto continuing = [](const IoExecutor& io) -> IoExecutor {
    return asio::prefer(io, asio::execution::relationship.continuation);
  };
  if (const auto* io = executor.target<IoExecutor>()) return asio::make_strand(continuing(*io));
  // Taking the inner executor makes the new strand independent of the given one: two workers
  // spawned from the same strand can then run in parallel.
  if (const auto* strand = executor.target<asio::strand<IoExecutor>>()) {
    return asio::make_strand(continuing(strand->get_inner_executor()));
  }
  // Peels off one type-erased layer and looks again. A strand over an any_io_executor that holds
  // an io_context executor comes back through the first branch.
  if (const auto* strand = executor.target<asio::strand<asio::any_io_executor>>()) {
    return own_strand(strand->get_inner_executor());
  }
  return asio::make_strand(executor);
}

// What ends a wait of a stopping pool.
enum class PoolWake { grace_over, worker_ended };

// Waits on the caller's timer without setting it. The stop loop calls this again after a worker
// ends, so the waits share one deadline and the grace period covers the pool, not one worker.
asio::awaitable<PoolWake> until_grace_over(asio::steady_timer& grace) {
  co_await grace.async_wait(asio::use_awaitable);
  co_return PoolWake::grace_over;
}

asio::awaitable<PoolWake> until_worker_ended(sync::BoundedQueue<std::uint64_t> ended) {
  (void)co_await ended.recv();
  co_return PoolWake::worker_ended;
}

}  // namespace

// What the loop keeps of a running pool. `key` tells whether a new context means another
// connection, `token` stops the supervisor, and `done` receives its exception_ptr, null for a
// normal end. One place is enough, since a supervisor completes once.
struct WebSocketWorkerManager::PoolHandle {
  std::string key;
  sync::CancellationToken token;
  sync::BoundedQueue<std::exception_ptr> done{1};
};

// Members are initialised in the order of their declaration, and events_ is declared before
// options_, so the sender is copied out of `options` before options_ moves from it. Reversing the
// declarations would make events_ read a moved-from object.
WebSocketWorkerManager::WebSocketWorkerManager(std::size_t worker_count, std::shared_ptr<control::SessionAccess> auth,
                                               api::GrpcChannel channel,
                                               std::shared_ptr<project_tree::ProjectTreeCache> project_tree,
                                               std::shared_ptr<WebSocketInspector> inspector,
                                               WebSocketWorkerOptions options)
    : channel_{std::move(channel)},
      auth_{std::move(auth)},
      project_tree_{std::move(project_tree)},
      events_{options.events ? *options.events : WorkerEvents::Sender{kWorkerEventCapacity}},
      inspector_{std::move(inspector)},
      worker_count_{worker_count},
      options_{std::move(options)} {
  options_.events.reset();
}

CoreResult<std::shared_ptr<WebSocketWorkerManager>> WebSocketWorkerManager::create(
    std::size_t worker_count, std::shared_ptr<control::SessionAccess> auth, api::GrpcChannel channel,
    std::shared_ptr<project_tree::ProjectTreeCache> project_tree, std::shared_ptr<WebSocketInspector> inspector,
    WebSocketWorkerOptions options) {
  if (worker_count == 0) return CoreError::invalid_config("WebSocket Worker数量必须大于0");
  // The sessions dereference the inspector without a check, so a null one is replaced here.
  if (!inspector) inspector = std::make_shared<WebSocketInspector>();
  // The constructor is private and out of reach of make_shared. Shared ownership is required,
  // because the coroutines call shared_from_this().
  return std::shared_ptr<WebSocketWorkerManager>(new WebSocketWorkerManager(
      worker_count, std::move(auth), std::move(channel), std::move(project_tree), std::move(inspector),
      std::move(options)));
}

asio::awaitable<CoreResult<void>> WebSocketWorkerManager::run(control::ConnectionWatch::Receiver connection,
                                                             sync::CancellationToken token) {
  const auto executor = co_await asio::this_coro::executor;
  auto strand = own_strand(executor);
  co_return co_await asio::co_spawn(strand, shared_from_this()->run_on_strand(std::move(connection), std::move(token)),
                                   asio::use_awaitable);
}

asio::awaitable<CoreResult<void>> WebSocketWorkerManager::run_on_strand(control::ConnectionWatch::Receiver connection,
                                                                       sync::CancellationToken token) {
  const auto self = shared_from_this();
  std::shared_ptr<PoolHandle> pool;
  // The context already published is served before the loop, which waits for changes. A null
  // `pool` means that none is running.
  if (auto context = connection.borrow_and_update()) pool = co_await start_pool(*context);
  for (;;) {
    auto change = connection.changed();
    const auto changed = co_await sync::unless_cancelled(token, std::move(change));
    // Three ways out: the token ended the wait, the channel closed, or a change arrived together
    // with the cancellation. In the last case no new pool may start.
    if (!changed || !*changed || token.is_cancelled()) {
      co_await stop_pool(pool);
      co_return CoreResult<void>{};
    }
    auto context = connection.borrow_and_update();
    if (!context) {
      co_await stop_pool(pool);
    } else if (!pool) {
      pool = co_await start_pool(*context);
    } else if (pool->key != context->connection_id) {
      // Only connection_id is compared: a context republished under the same id leaves the pool
      // running with its old copy. For ids a, a, b the loop starts a pool, keeps it, then stops it
      // and starts another. No further change is taken until the stop has finished.
      co_await stop_pool(pool);
      pool = co_await start_pool(*context);
    }
  }
}

asio::awaitable<std::shared_ptr<WebSocketWorkerManager::PoolHandle>> WebSocketWorkerManager::start_pool(
    const control::ControlConnectionContext& context) {
  auto pool = std::make_shared<PoolHandle>();
  pool->key = context.connection_id;
  const auto executor = co_await asio::this_coro::executor;
  // The supervisor runs on the loop's own strand and gets its own copy of the context. The
  // completion handler captures the queue rather than the handle, so it can deliver whatever has
  // become of the handle.
  asio::co_spawn(executor, shared_from_this()->supervise_pool(context, pool->token),
                [done = pool->done](std::exception_ptr failure) { (void)done.try_send(failure); });
  co_return pool;
}

asio::awaitable<void> WebSocketWorkerManager::stop_pool(std::shared_ptr<PoolHandle>& pool) {
  if (!pool) co_return;
  const std::shared_ptr<PoolHandle> stopping = std::move(pool);
  pool.reset();
  stopping->token.cancel();
  // If the workers had all stopped for good earlier, the supervisor's result already lies in the
  // queue and this returns at once. A null exception_ptr inside means a normal end.
  auto ended = co_await stopping->done.recv();
  if (ended && *ended) {
    log::warn(kLogTarget, "等待WebSocket Worker池关闭失败", {{"error", exception_text(*ended, "unknown failure")}});
  }
}

asio::awaitable<void> WebSocketWorkerManager::supervise_pool(control::ControlConnectionContext context,
                                                            sync::CancellationToken token) {
  const auto self = shared_from_this();
  const auto executor = co_await asio::this_coro::executor;
  // A place for every worker: each sends its slot once on completion, so try_send finds room even
  // while nobody is receiving.
  sync::BoundedQueue<std::uint64_t> ended{worker_count_};
  std::vector<std::unique_ptr<asio::cancellation_signal>> signals;
  auto shutting_down = std::make_shared<bool>(false);
  for (std::uint64_t slot = 0; slot < worker_count_; ++slot) {
    // A cancellation_signal can be neither copied nor moved, and the spawned worker refers to it
    // through its slot. The unique_ptr keeps its address fixed as the vector grows.
    signals.push_back(std::make_unique<asio::cancellation_signal>());
    // Every worker on a strand of its own: the session races its steps with `||`.
    asio::co_spawn(own_strand(executor), run_worker(slot, context, token.child_token()),
                  asio::bind_cancellation_slot(signals.back()->slot(),
                                              [ended, slot, shutting_down](std::exception_ptr failure) {
                                                if (failure && !*shutting_down) {
                                                  log::warn(kLogTarget, "WebSocket Worker Slot任务异常终止",
                                                            {{"error", exception_text(failure, "unknown failure")}});
                                                }
                                                (void)ended.try_send(slot);
                                              }));
  }
  std::size_t remaining = worker_count_;
  while (remaining > 0) {
    auto next_end = ended.recv();
    const auto slot_ended = co_await sync::unless_cancelled(token, std::move(next_end));
    if (!slot_ended) break;
    --remaining;
  }
  // The workers stopped for good on their own, for example after a terminal error. The handle
  // stays with the loop, so no new pool starts until the connection changes.
  if (remaining == 0) co_return;

  *shutting_down = true;
  asio::steady_timer grace{executor};
  grace.expires_after(std::chrono::duration_cast<Clock::duration>(options_.grace_period));
  bool aborted = false;
  while (remaining > 0) {
    // After the abort the remaining ends are awaited without a limit: returning sooner would
    // destroy signals whose slots are still in use.
    if (aborted) {
      (void)co_await ended.recv();
      --remaining;
      continue;
    }
    auto grace_over = until_grace_over(grace);
    auto worker_ended = until_worker_ended(ended);
    const auto woke = co_await sync::first_of<PoolWake>(std::move(grace_over), std::move(worker_ended));
    // Both waits can be over in one wake. With 3 workers left, one end together with the deadline
    // leaves 2 and aborts them; with 1 left it leaves 0 and nothing is aborted.
    remaining -= static_cast<std::size_t>(std::count(woke.begin(), woke.end(), PoolWake::worker_ended));
    if (remaining > 0 && std::find(woke.begin(), woke.end(), PoolWake::grace_over) != woke.end()) {
      log::warn(kLogTarget, "WebSocket Worker未在宽限期内关闭，将强制终止");
      aborted = true;
      // The signals belong to the workers' strands; emitting from here is what Asio's own
      // cross-strand cancellation does too: each emit only posts the cancellation.
      for (auto& signal : signals) signal->emit(asio::cancellation_type::terminal);
    }
  }
}

asio::awaitable<void> WebSocketWorkerManager::run_worker(std::uint64_t slot, control::ControlConnectionContext context,
                                                        sync::CancellationToken token) {
  const auto self = shared_from_this();
  const auto timer = control::backoff_timer_or_steady(options_.backoff_timer);
  control::ReconnectSteps steps;
  // The lambda is a coroutine that reaches its captures through the closure, so `steps` and the
  // locals it refers to must outlive the reconnect loop. They do, because this frame awaits it.
  steps.attempt = [&]() -> asio::awaitable<control::AfterAttempt> {
    events_.send(worker_event::Connecting{slot});
    const auto id = new_uuid_v7();
    if (!id) {
      // Without a name the worker cannot register: it says why and tries again after the back-off.
      events_.send(worker_event::Disconnected{slot, std::nullopt, std::string(kWorkerIdUnavailable)});
      co_return control::AfterAttempt::reconnect;
    }
    std::string worker_id = id->to_string();
    SessionInputs inputs{channel_, worker_id, context, auth_, project_tree_, events_, inspector_, token, slot,
                         options_.registration_timeout, options_.close_answer_wait};
    auto result = co_await run_session(std::move(inputs));
    // The order matters. A stop from the token is silent whatever the session returned, and a stop
    // from the server was already published as Shutdown by the session. Other ends publish
    // Disconnected first, even when a terminal error then rules out a retry.
    if (token.is_cancelled()) co_return control::AfterAttempt::stop;
    if (result && *result == tunnel_common::AttemptEnd::stop) co_return control::AfterAttempt::stop;
    if (result) {
      events_.send(worker_event::Disconnected{slot, std::move(worker_id), "WebSocket Worker连接已关闭"});
    } else {
      const CoreError& error = result.error();
      events_.send(worker_event::Disconnected{slot, std::move(worker_id), error.display()});
      if (control::is_terminal_error(error)) co_return control::AfterAttempt::stop;
    }
    co_return control::AfterAttempt::reconnect;
  };
  steps.before_backoff = [&](std::uint64_t delay_seconds) {
    events_.send(worker_event::Reconnecting{slot, delay_seconds});
  };
  co_await control::reconnect_with_backoff(steps, *timer, token);
  // The slot's last event. An exception out of the reconnect loop passes this line by.
  events_.send(worker_event::Stopped{slot});
}

agent::WorkerPoolFactory websocket_worker_pool_factory(std::shared_ptr<control::SessionAccess> auth,
                                                       std::shared_ptr<WebSocketInspector> inspector,
                                                       std::size_t worker_count, WebSocketWorkerOptions options) {
  // The lambda passes copies of its captures, so it can be called repeatedly. A null inspector
  // gives each manager one of its own; a given one is shared.
  return [auth = std::move(auth), inspector = std::move(inspector), worker_count, options = std::move(options)](
             const api::GrpcChannel& channel, const std::shared_ptr<project_tree::ProjectTreeCache>& project_tree)
             -> CoreResult<std::shared_ptr<agent::WorkerPool>> {
    auto manager = WebSocketWorkerManager::create(worker_count, auth, channel, project_tree, inspector, options);
    if (!manager) return std::move(manager).error();
    return std::shared_ptr<agent::WorkerPool>(std::move(*manager));
  };
}

}  // namespace vuru::core::tunnel_ws
