/*
 * Owns the thread pools of the desktop's agent, builds the agent's runtime on request and carries
 * what it announces to the application's event channel. The first call of agent() creates the
 * pools and the lifecycle, which gets build_runtime as a callback and an EventChannelSink for its
 * announcements. Each runtime built gets bridges that forward worker events on a strand of the
 * agent's pool and stored records on a separate pool. The free functions at the end drive the
 * lifecycle; those that stop or only read use built(), so they never create it. One mutex guards
 * the pools, the lifecycle pointer and the bridge token.
 */
#include "desktop/lifecycle/agent_host.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <string>
#include <utility>

#include "core/agent/auth_services.hpp"
#include "core/common/thread_name.hpp"
#include "core/tunnel_http/manager.hpp"
#include "core/tunnel_ws/worker_manager.hpp"
#include "core/json/json.hpp"
#include "core/log/log.hpp"
#include "desktop/events/lag_notices.hpp"
#include "desktop/lifecycle/event_bridges.hpp"

namespace vuru::desktop::lifecycle {
namespace {

constexpr std::string_view kProjectTreePath = "api/v1/project-tree";
constexpr std::string_view kRuntimeGone = "Agent运行环境已经关闭";
using events::kCaptureLaggedCode;
using events::kCaptureLaggedMessage;
using events::kInspectorLaggedCode;
using events::kInspectorLaggedMessage;

// The agent's announcements as application events. Never blocks: a send only queues.
class EventChannelSink final : public core::agent::AgentEventSink {
 public:
  explicit EventChannelSink(events::EventSender sender) : sender_{std::move(sender)} {}

  void agent_state(const AgentStatusSnapshot& status) override {
    sender_.send(events::AppEvent::of(events::EventKind::agent_state, status.to_json()));
  }
  void control_event(const core::control::ControlEvent& event) override {
    sender_.send(events::AppEvent::of(events::EventKind::control, event.to_json()));
  }
  // Unlike the status and control events, a tree is written by a codec that can fail. The failure
  // is logged and this one event dropped, since the sink has no way to return an error.
  void project_tree(const core::project_tree::ProjectTree& tree) override {
    auto payload = core::json::to_value(tree);
    if (!payload) {
      core::log::warn(core::log::kDesktopTarget, "项目树事件无法序列化", {{"error", payload.error().message}});
      return;
    }
    sender_.send(events::AppEvent::of(events::EventKind::project_tree, std::move(payload).value()));
  }
  void session_rejected(std::string_view text) override { sender_.send(events::AppEvent::session_invalidated(text)); }
  void notification(std::string_view level, std::string_view code, std::string_view message) override {
    sender_.send(events::AppEvent::notification(
        events::AppNotification{std::string(level), std::string(code), std::string(message)}));
  }

 private:
  events::EventSender sender_;
};

}  // namespace

// The returned handles pair a fetch with the cache it is meant to fill. The lambda is a coroutine
// that reads its captured auth through the closure object, so the stored fetch has to outlive each
// call still being awaited.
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

AgentHost::AgentHost(core::api::ClientEnvironment environment,
                               std::shared_ptr<core::auth::AuthManager> auth_manager,
                               std::shared_ptr<const core::device_identity::DeviceIdentity> device_identity,
                               events::EventSender event_sender, AgentSetup setup)
    : environment_{std::move(environment)},
      auth_manager_{std::move(auth_manager)},
      device_identity_{std::move(device_identity)},
      event_sender_{std::move(event_sender)},
      setup_{std::move(setup)} {
  // Both stores are settled here, before any runtime can exist, so the accessors never return null
  // and build_runtime can subscribe to them without a check.
  if (!setup_.websocket_inspector) setup_.websocket_inspector = std::make_shared<core::tunnel_ws::WebSocketInspector>();
  if (!setup_.request_debugger) setup_.request_debugger = core::capture::RequestDebugger::new_default();
}

// Takes the members out under the lock, then ends things in order: the agent's shutdown, the agent
// itself, its pool, and last the pool of the record bridges. The locals are declared so that
// reverse destruction releases the agent and the strand before either pool.
AgentHost::~AgentHost() {
  std::unique_ptr<boost::asio::thread_pool> records;
  std::unique_ptr<boost::asio::thread_pool> thread;
  // The bridges' strand lives in the pool's context, so it goes before the pool does.
  boost::asio::any_io_executor strand;
  std::shared_ptr<core::agent::AgentLifecycle> agent;
  {
    // The lock covers only the moves. Holding it during the wait below would block every thread
    // that calls built() or agent(), and the shutdown might depend on one of them.
    std::lock_guard lock{mutex_};
    records = std::move(records_thread_);
    thread = std::move(thread_);
    strand = std::exchange(executor_, {});
    agent = std::move(agent_);
  }
  // agent() creates both pools under one lock, so no agent pool means there is no records pool to
  // stop either.
  if (!thread) return;
  // The agent's streams must end on its own thread before the thread goes: a call dropped while
  // open would release its channel on a gRPC thread.
  if (agent && !thread->get_executor().running_in_this_thread()) {
    auto stopped = boost::asio::co_spawn(thread->get_executor(), agent->shutdown_runtime(), boost::asio::use_future);
    // wait() leaves an exception of the shutdown inside the future, whereas get() would rethrow it
    // out of a destructor and end the process. The wait is skipped on a pool thread, which would
    // otherwise block while the shutdown may need it.
    stopped.wait();
  }
  agent.reset();
  // stop() abandons handlers that have not begun; join() then waits for those still running.
  thread->stop();
  thread->join();
  // The record bridges (parked on their stores) go with their own pool, after the agent.
  records->stop();
  records->join();
}

// Assembles services and options from the setup, fills in the worker factories the setup left out,
// creates the runtime and attaches the record bridges. The lifecycle calls it through the lambda
// given in agent(). The caller must not hold mutex_, because built() and the last step lock it,
// and both executors must already be set.
core::CoreResult<std::shared_ptr<core::agent::AgentRuntime>> AgentHost::build_runtime() const {
  core::agent::AgentServices services;
  services.session = core::agent::session_access(auth_manager_);
  services.tree_source = core::agent::project_tree_source(auth_manager_);
  services.installation_id = device_identity_->installation_id();
  services.documents = setup_.documents;
  // A copy, so the factories added below belong to this runtime and setup_ stays as given for the
  // next one.
  core::agent::AgentOptions options = setup_.runtime;
  // A factory supplied by the setup is used as it is, and then no HTTP worker bridge is started
  // here. The same holds for the WebSocket workers below.
  if (!options.http_workers) {
    core::tunnel_http::HttpWorkerDependencies http;
    http.session = services.session;
    http.forwarder.session = services.session;
    http.forwarder.capture = setup_.request_debugger;
    http.forwarder.portal = setup_.portal;
    http.options.worker_count = environment_.http_worker_count;
    options.http_workers = core::tunnel_http::http_worker_factory(
        std::move(http), [this](const std::shared_ptr<core::tunnel_http::HttpWorkerManager>& manager) {
          // The bridge gets only a weak pointer to the lifecycle, so a bridge waiting for events
          // does not keep the agent alive. The strand in executor_ keeps the handlers of both
          // worker bridges from running at the same time, even when the pool has several threads.
          boost::asio::co_spawn(executor_,
                                bridge_worker_events(std::weak_ptr(built()), manager->subscribe_events(),
                                                     core::agent::WorkerKind::http, events::EventKind::http_worker,
                                                     event_sender_),
                                boost::asio::detached);
        });
  }
  if (!options.websocket_workers) {
    // The bridge subscribes before the runtime builds the manager; the channel closes with it.
    core::tunnel_ws::WorkerEvents::Sender worker_events{core::tunnel_ws::kWorkerEventCapacity};
    boost::asio::co_spawn(executor_,
                          bridge_worker_events(std::weak_ptr(built()), worker_events.subscribe(),
                                               core::agent::WorkerKind::websocket,
                                               events::EventKind::websocket_worker, event_sender_),
                          boost::asio::detached);
    core::tunnel_ws::WebSocketWorkerOptions websocket;
    // The sender is moved away only after the bridge has subscribed through it; in the other order
    // the subscription would be made on a moved-from sender.
    websocket.events = std::move(worker_events);
    options.websocket_workers = core::tunnel_ws::websocket_worker_pool_factory(
        services.session, setup_.websocket_inspector, environment_.websocket_worker_count, std::move(websocket));
  }
  auto runtime = core::agent::AgentRuntime::create(environment_, std::move(services), std::move(options));
  // Record bridges start only for a runtime that was really created. After a failure the token of
  // the previous bridges is left as it was.
  if (runtime) {
    // Both record bridges receive this token and it is kept in record_bridges_, so a single cancel
    // ends the pair.
    core::sync::CancellationToken bridges;
    boost::asio::co_spawn(records_executor_,
                          bridge_record_events(std::weak_ptr(built()), setup_.websocket_inspector->subscribe(),
                                               RecordBridge{events::EventKind::websocket_inspector,
                                                            kInspectorLaggedCode, kInspectorLaggedMessage},
                                               bridges, event_sender_),
                          boost::asio::detached);
    boost::asio::co_spawn(records_executor_,
                          bridge_record_events(std::weak_ptr(built()), setup_.request_debugger->subscribe(),
                                               RecordBridge{events::EventKind::capture, kCaptureLaggedCode,
                                                            kCaptureLaggedMessage},
                                               bridges, event_sender_),
                          boost::asio::detached);
    // Locked only now, because the built() calls above take the same non-recursive mutex.
    std::lock_guard lock{mutex_};
    // Both stores outlive runtimes, so bridges left from an earlier build would go on forwarding
    // beside the new ones, and each change would reach the front end twice.
    if (record_bridges_) record_bridges_->cancel();
    record_bridges_ = std::move(bridges);
  }
  return runtime;
}

// The token is dropped after the cancel, so a second call, or one before any runtime was built,
// does nothing.
void AgentHost::end_record_bridges() const {
  std::lock_guard lock{mutex_};
  if (record_bridges_) record_bridges_->cancel();
  record_bridges_.reset();
}

// Creates pools, executors and lifecycle together under the lock, so concurrent first calls build
// only one set. The pointer is given up only in the destructor, so the reference holds as long as
// the host does.
core::agent::AgentLifecycle& AgentHost::agent() {
  std::lock_guard lock{mutex_};
  if (!agent_) {
    // The agent's thread count; its components each keep to a strand of their own, and the
    // desktop's worker bridges below share one, so the count may be more than one.
    thread_ = std::make_unique<boost::asio::thread_pool>(core::agent::agent_thread_count());
    core::name_pool_threads(*thread_, core::agent::agent_thread_count(), "vuru-agent");
    executor_ = boost::asio::make_strand(thread_->get_executor());
    records_thread_ = std::make_unique<boost::asio::thread_pool>(1);
    core::name_pool_threads(*records_thread_, 1, "vuru-records");
    records_executor_ = records_thread_->get_executor();
    // The callback captures this host and locks mutex_ itself through built(), so it must run
    // later, not inside this call, which still holds the lock.
    agent_ = core::agent::AgentLifecycle::create(
        thread_->get_executor(), [this] { return build_runtime(); },
        std::make_shared<EventChannelSink>(event_sender_), setup_.lifecycle);
  }
  return *agent_;
}

// Sends the same event as the sink does, for the cases where no lifecycle exists to announce
// anything.
void AgentHost::publish_status(const AgentStatusSnapshot& status) const {
  event_sender_.send(events::AppEvent::of(events::EventKind::agent_state, status.to_json()));
}

// Returns a shared copy, so the lifecycle stays alive for the caller after the lock is released.
std::shared_ptr<core::agent::AgentLifecycle> AgentHost::built() const {
  std::lock_guard lock{mutex_};
  return agent_;
}

// Null has two causes: the lifecycle was never built, or it currently holds no runtime.
std::shared_ptr<core::agent::AgentRuntime> AgentHost::runtime() const {
  auto agent = built();
  return agent ? agent->runtime() : nullptr;
}

std::size_t AgentHost::http_registered_workers() const {
  return static_cast<std::size_t>(agent_status(*this).http_registered_workers);
}

std::size_t AgentHost::websocket_registered_workers() const {
  return static_cast<std::size_t>(agent_status(*this).websocket_registered_workers);
}

// Reads through built(), so asking for the status never starts a thread; the two worker counts
// above rest on this as well.
AgentStatusSnapshot agent_status(const AgentHost& lifecycle) {
  auto agent = lifecycle.built();
  return agent ? agent->agent_status() : AgentStatusSnapshot{};
}

// Nothing is awaited inside: the preparation runs directly on the executor of whoever awaits it.
// The host is taken by reference and must outlive the coroutine, as in the functions below.
boost::asio::awaitable<core::CoreResult<void>> prepare_agent_runtime(AgentHost& lifecycle) {
  co_return lifecycle.agent().prepare_runtime();
}

// Prepares first, then fetches the runtime in a separate step, which is why the result is tested
// again.
boost::asio::awaitable<core::CoreResult<RuntimeHandles>> runtime_handles(AgentHost& lifecycle) {
  auto& agent = lifecycle.agent();
  if (auto prepared = agent.prepare_runtime(); !prepared) co_return std::move(prepared).error();
  auto runtime = agent.runtime();
  // A shutdown running at the same moment may have emptied the slot again.
  if (!runtime) co_return core::CoreError::invalid_config(std::string(kRuntimeGone));
  co_return RuntimeHandles{lifecycle.auth_manager(), runtime->project_tree()};
}

boost::asio::awaitable<core::CoreResult<AgentStatusSnapshot>> start_agent(AgentHost& lifecycle) {
  co_return lifecycle.agent().start_agent();
}

boost::asio::awaitable<AgentStatusSnapshot> stop_agent(AgentHost& lifecycle) {
  // The local shared pointer keeps the lifecycle alive while the coroutine is suspended.
  if (auto agent = lifecycle.built()) co_return co_await agent->stop_agent();
  // Never built: nothing runs, so the stop only announces the initial status.
  lifecycle.publish_status(AgentStatusSnapshot{});
  co_return AgentStatusSnapshot{};
}

// With a lifecycle built, its own shutdown runs first and the host's stores are emptied
// afterwards, but only if a runtime was prepared. Store failures are discarded, so the result is
// success in either case.
boost::asio::awaitable<core::CoreResult<void>> shutdown_runtime(AgentHost& lifecycle) {
  if (auto agent = lifecycle.built()) {
    // Read before the shutdown, which empties the runtime slot; afterwards the answer would be
    // lost.
    const bool prepared = agent->runtime() != nullptr;
    co_await agent->shutdown_runtime();
    if (prepared) {
      // The bridges wait on stores that do not close with the runtime, so without this call they
      // would stay parked after it has gone.
      lifecycle.end_record_bridges();
      // A damaged store or inspector lock changes nothing here: the runtime is gone either way.
      (void)lifecycle.request_debugger()->clear_all();
      (void)lifecycle.websocket_inspector()->clear();
    }
  } else {
    lifecycle.publish_status(AgentStatusSnapshot{});
  }
  co_return core::CoreResult<void>{};
}

}  // namespace vuru::desktop::lifecycle
