/*
 * Builds the agent's control client and optional worker pools, then runs them side by side as one
 * task. In run(), each component gets a child of a shared run token, and the first one to return
 * cancels that token so that the others wind down. All of them are awaited before the results are
 * compared, and the index of the first to end decides which error is preferred.
 */
#include "core/agent/agent_runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <exception>
#include <optional>

namespace vuru::core::agent {
namespace {

// The first three values are also positions in the results array of run(), so the two must keep
// the same order. kAgentToken lies past the end of that array and thus never selects a result.
constexpr std::size_t kControl = 0;
constexpr std::size_t kHttp = 1;
constexpr std::size_t kWebSocket = 2;
constexpr std::size_t kAgentToken = 3;

// The place of a pool the runtime does not have: it ends when the run does.
asio::awaitable<CoreResult<void>> absent_pool(sync::CancellationToken token) {
  // Returning at once would count as the first component to end and would cancel the whole run, so
  // the coroutine waits here instead.
  co_await token.cancelled();
  co_return CoreResult<void>{};
}

// Turns an exception that escaped a component into a CoreError, so run() can treat it like a
// returned one. When failure is set, result is ignored.
CoreResult<void> settled(const std::exception_ptr& failure, CoreResult<void> result) {
  if (!failure) return result;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return CoreError::protocol(std::string("Agent组件异常结束：") + e.what());
  } catch (...) {
    return CoreError::protocol("Agent组件异常结束");
  }
}

}  // namespace

std::size_t agent_thread_count() noexcept {
  // One. Two threads measured 8-13 % more requests per second at 8 and 32 concurrent requests, but
  // 9 % fewer at one, a median latency 8 % higher and a WebSocket echo 25-40 % slower: a worker's
  // strand then hops between the threads and every hop wakes the other one.
  return 1;
}

CoreResult<std::shared_ptr<AgentRuntime>> AgentRuntime::create(api::ClientEnvironment environment,
                                                               AgentServices services, AgentOptions options) {
  if (auto checked = environment.validate_runtime(); !checked) return std::move(checked).error();
  // The constructor is private, which rules out std::make_shared here. On a later failure the
  // partly built runtime is released with this pointer.
  std::shared_ptr<AgentRuntime> runtime{new AgentRuntime()};
  runtime->project_tree_ = std::make_shared<project_tree::ProjectTreeCache>();
  runtime->services_ = std::move(services);

  // The dependencies come from runtime->services_, because the services parameter has already been
  // moved from. The control client must exist before the pools, which are built over its channel.
  auto control = control::ControlStreamClient::create(
      environment,
      control::ControlDependencies{runtime->services_.session, runtime->services_.tree_source,
                                   runtime->services_.installation_id, runtime->project_tree_,
                                   runtime->services_.documents},
      std::move(options.control));
  if (!control) return std::move(control).error();
  runtime->control_ = std::move(*control);

  // Every pool streams over the control client's channel.
  const api::GrpcChannel& channel = runtime->control_->channel();
  // An empty factory leaves the pool pointer null, which run() answers with absent_pool().
  if (options.http_workers) {
    auto pool = options.http_workers(channel, runtime->project_tree_);
    if (!pool) return std::move(pool).error();
    runtime->http_workers_ = std::move(*pool);
  }
  if (options.websocket_workers) {
    auto pool = options.websocket_workers(channel, runtime->project_tree_);
    if (!pool) return std::move(pool).error();
    runtime->websocket_workers_ = std::move(*pool);
  }
  return runtime;
}

asio::awaitable<CoreResult<void>> AgentRuntime::run(sync::CancellationToken agent_token) {
  // Keeps the runtime, and with it the control client and pools, alive while this coroutine is
  // suspended.
  const auto self = shared_from_this();
  const auto executor = co_await asio::this_coro::executor;
  const auto strand = asio::make_strand(executor);
  const sync::CancellationToken run_token = agent_token.child_token();
  // However the run ends (an abort included), nothing it started outlives it un-cancelled.
  struct CancelOnExit {
    sync::CancellationToken token;
    ~CancelOnExit() { token.cancel(); }
  } cancel_on_exit{run_token};

  // Written only on the strand: the index of what ended first.
  std::optional<std::size_t> first;
  // The coroutine reads its captures from this closure, so the closure must outlive it; run()
  // ensures that by waiting for the whole group. The index is recorded before the token is
  // cancelled, so components that end because of the cancellation cannot claim first place.
  const auto component = [&first, run_token](
                             std::size_t index, asio::awaitable<CoreResult<void>> body) -> asio::awaitable<CoreResult<void>> {
    auto result = co_await std::move(body);
    if (!first) first = index;
    run_token.cancel();
    co_return result;
  };
  // Waits on the run token, which is cancelled through its parent as well. If control ended first,
  // first is already 0 and stays so; if nothing has ended yet, it becomes 3.
  const auto agent_token_wait = [&first, run_token]() -> asio::awaitable<void> {
    co_await run_token.cancelled();
    if (!first) first = kAgentToken;
  };
  const auto pool_run = [&](const std::shared_ptr<WorkerPool>& pool) {
    auto token = run_token.child_token();
    return pool ? pool->run(control_->subscribe_connection(), std::move(token)) : absent_pool(std::move(token));
  };

  // Everything is spawned on one strand, so first needs no lock even when several threads run the
  // executor. wait_for_all holds run() here until all four have completed, which keeps the locals
  // they refer to valid.
  auto [order, control_failure, control_result, http_failure, http_result, websocket_failure, websocket_result,
        wait_failure] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(strand, component(kControl, control_->run(run_token.child_token())), asio::deferred),
          asio::co_spawn(strand, component(kHttp, pool_run(http_workers_)), asio::deferred),
          asio::co_spawn(strand, component(kWebSocket, pool_run(websocket_workers_)), asio::deferred),
          asio::co_spawn(strand, agent_token_wait(), asio::deferred))
          .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  (void)order;
  (void)wait_failure;

  std::array<CoreResult<void>, 3> results = {settled(control_failure, std::move(control_result)),
                                             settled(http_failure, std::move(http_result)),
                                             settled(websocket_failure, std::move(websocket_result))};
  // With first = 1, an HTTP pool error is returned even if control also failed while being
  // cancelled. If the first to end succeeded, or first is 3, the loop below picks the first error
  // in array order.
  if (first && *first < results.size() && !results[*first]) co_return std::move(results[*first]);
  for (auto& result : results) {
    if (!result) co_return std::move(result);
  }
  co_return CoreResult<void>{};
}

}  // namespace vuru::core::agent
