/*
 * Runs the agent as a background task beside a bridge task that feeds control events into the
 * status. Starting prepares the runtime if needed, which also spawns its bridge, then spawns the
 * run; stopping cancels the run, waits, and aborts it if the wait expires; shutdown does the same
 * for the bridge after the agent has stopped. The tasks hold the lifecycle weakly and the runtime
 * strongly, so neither keeps the lifecycle alive while it waits. Callers, run and bridge meet in
 * the slot and the status, each behind its own mutex.
 */
#include "core/agent/lifecycle.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <utility>

#include "core/auth/session_rejection.hpp"
#include "core/control/control_stream.hpp"
#include "core/project_tree/cache.hpp"
#include "core/sync/watch.hpp"

namespace vuru::core::agent {

using namespace asio::experimental::awaitable_operators;

// Handle to one spawned coroutine. The body runs on the task's own strand, and `finished` turns
// true in its completion handler, whether the body returned or threw.
struct AgentLifecycle::Task : std::enable_shared_from_this<Task> {
  explicit Task(const asio::any_io_executor& executor) : strand{asio::make_strand(executor)} {}

  bool is_finished() const { return finished.borrow(); }

  // Cancels whatever the task awaits, as an abort: its awaits end by throwing.
  void abort() {
    // Emitting is posted because a cancellation signal must not be used concurrently with the
    // operations attached to its slot, and abort() is called from another strand. The captured
    // pointer keeps the task alive until the handler has run.
    asio::post(strand, [self = shared_from_this()] { self->abort_signal.emit(asio::cancellation_type::terminal); });
  }

  // Completes once the task has ended.
  asio::awaitable<void> ended() {
    // The current value is read before the first wait, so a task that has already ended lets the
    // caller through at once.
    auto receiver = finished.subscribe();
    while (!receiver.borrow()) {
      auto changed = co_await receiver.changed();
      if (!changed) break;
    }
  }

  asio::strand<asio::any_io_executor> strand;
  asio::cancellation_signal abort_signal;  // emitted on `strand` only
  sync::Watch<bool>::Sender finished{false};
};

namespace {

using Task = AgentLifecycle::Task;

std::shared_ptr<Task> spawn_task(const asio::any_io_executor& executor, asio::awaitable<void> body) {
  auto task = std::make_shared<Task>(executor);
  // The completion handler owns a reference to the task, so strand, signal and sender outlive the
  // body even if the slot drops its pointer. The exception is ignored: an aborted body counts as
  // finished just like one that returned.
  asio::co_spawn(task->strand, std::move(body),
                asio::bind_cancellation_slot(task->abort_signal.slot(),
                                            [task](const std::exception_ptr&) { task->finished.send(true); }));
  return task;
}

// Waits for `task` for at most `timeout`, then aborts it and waits until it has ended.
asio::awaitable<void> await_task(const std::shared_ptr<Task>& task, std::chrono::nanoseconds timeout) {
  if (task->is_finished()) co_return;
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer{executor};
  timer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout));
  // The first side to complete cancels the other. Index 0 means the timer won: with a limit of 10
  // s, a task that ends after 3 s gives index 1 and is not aborted.
  auto waited = co_await (timer.async_wait(asio::use_awaitable) || task->ended());
  if (waited.index() == 0) {
    task->abort();
    // This second wait has no limit. It relies on the body reaching an await that honours terminal
    // cancellation, so new code run inside a task must not swallow it and carry on.
    co_await task->ended();
  }
}

// The project an event concerns, for the events after which that project's cached portal
// snapshots are dropped: a takeover, a stop, or an activation whose status is neither 1 nor 2.
const std::string* evicted_project(const control::ControlEvent& event) {
  // The returned pointer refers into the event and is valid only while the event lives. For an
  // activation change, status 3 returns the project id, while 1 and 2 fall through to null.
  if (const auto* e = event.get_if<control::event::ProjectActivationReplaced>()) return &e->project_id;
  if (const auto* e = event.get_if<control::event::ProjectStopped>()) return &e->project_id;
  if (const auto* e = event.get_if<control::event::ProjectActivationChanged>()) {
    if (e->status != 1 && e->status != 2) return &e->project_id;
  }
  return nullptr;
}

// Wider than evicted_project: an applied configuration, or an activation change to status 1 or 2,
// republishes the tree without evicting a cache.
bool republishes_tree(const control::ControlEvent& event) {
  return event.get_if<control::event::ConfigApplied>() || event.get_if<control::event::ProjectActivationChanged>() ||
         event.get_if<control::event::ProjectActivationReplaced>() || event.get_if<control::event::ProjectStopped>();
}

// The text a revocation hands to the local sign-out: its message, or its reason when that is empty.
std::optional<std::string> rejection_text(const control::ControlEvent& event) {
  const auto shown = [](const std::string& message, const std::string& reason) {
    return message.empty() ? reason : message;
  };
  if (const auto* e = event.get_if<control::event::SessionRevoked>()) return shown(e->message, e->reason);
  if (const auto* e = event.get_if<control::event::DeviceRevoked>()) return shown(e->message, e->reason);
  // nullopt means the event is no revocation. A revocation whose message and reason are both empty
  // still yields a value, so the sign-out is still requested.
  return std::nullopt;
}

}  // namespace

AgentLifecycle::AgentLifecycle(asio::any_io_executor executor, RuntimeFactory factory,
                               std::shared_ptr<AgentEventSink> sink, LifecycleOptions options)
    : executor_{std::move(executor)},
      strand_{asio::make_strand(executor_)},
      factory_{std::move(factory)},
      sink_{std::move(sink)},
      options_{options} {}

std::shared_ptr<AgentLifecycle> AgentLifecycle::create(asio::any_io_executor executor, RuntimeFactory factory,
                                                       std::shared_ptr<AgentEventSink> sink,
                                                       LifecycleOptions options) {
  // The constructor is private, so make_shared cannot reach it. The shared_ptr is required:
  // stopping, shutdown and the spawned tasks use shared_from_this or weak_from_this.
  return std::shared_ptr<AgentLifecycle>(
      new AgentLifecycle(std::move(executor), std::move(factory), std::move(sink), options));
}

AgentLifecycle::~AgentLifecycle() {
  // The tasks hold only weak references to this record; tell them to end.
  if (slot_.agent_cancel) slot_.agent_cancel->cancel();
  // Nothing is awaited here, as a destructor cannot suspend: the tasks end on their own later,
  // keeping the runtime alive through their own references until then.
  if (slot_.bridge_cancel) slot_.bridge_cancel->cancel();
}

// `change` runs with the status mutex held, and the mutex is not recursive, so it must not call
// agent_status() or update_status() itself. Publishing under the same lock keeps a later change
// from overtaking this one.
template <class Change>
void AgentLifecycle::update_status(Change&& change) {
  std::lock_guard lock{status_mutex_};
  std::forward<Change>(change)(status_);
  sink_->agent_state(status_);
}

AgentStatusSnapshot AgentLifecycle::agent_status() const {
  std::lock_guard lock{status_mutex_};
  return status_;
}

// Returns a shared reference, so a caller can go on using the runtime even if a shutdown empties
// the slot meanwhile.
std::shared_ptr<AgentRuntime> AgentLifecycle::runtime() const {
  std::lock_guard lock{slot_mutex_};
  return slot_.runtime;
}

std::mutex& AgentLifecycle::registry_mutex(WorkerKind kind) {
  return kind == WorkerKind::http ? http_registry_mutex_ : websocket_registry_mutex_;
}

std::set<std::uint64_t>& AgentLifecycle::registry(WorkerKind kind) {
  return kind == WorkerKind::http ? http_registry_ : websocket_registry_;
}

// The sizes are copied out under their own locks, so no registry lock is held when the status lock
// is taken.
void AgentLifecycle::refresh_worker_counts() {
  std::size_t http = 0;
  std::size_t websocket = 0;
  {
    std::lock_guard lock{http_registry_mutex_};
    http = http_registry_.size();
  }
  {
    std::lock_guard lock{websocket_registry_mutex_};
    websocket = websocket_registry_.size();
  }
  update_status([&](AgentStatusSnapshot& s) {
    s.http_registered_workers = http;
    s.websocket_registered_workers = websocket;
  });
}

void AgentLifecycle::worker_registered(WorkerKind kind, std::uint64_t slot) {
  {
    std::lock_guard lock{registry_mutex(kind)};
    // A set, so a slot that is announced twice counts once.
    registry(kind).insert(slot);
  }
  refresh_worker_counts();
}

void AgentLifecycle::worker_ended(WorkerKind kind, std::uint64_t slot) {
  {
    std::lock_guard lock{registry_mutex(kind)};
    // Erasing an unknown slot does nothing, which covers an end that arrives after the registry
    // was cleared.
    registry(kind).erase(slot);
  }
  refresh_worker_counts();
}

void AgentLifecycle::worker_events_lagged(WorkerKind kind) {
  {
    std::lock_guard lock{registry_mutex(kind)};
    // After a gap the set may still contain slots whose end was missed, so it starts again from
    // empty.
    registry(kind).clear();
  }
  refresh_worker_counts();
}

// Publishes nothing itself; both callers follow it with a status update.
void AgentLifecycle::clear_worker_registries() {
  for (auto kind : {WorkerKind::http, WorkerKind::websocket}) {
    std::lock_guard lock{registry_mutex(kind)};
    registry(kind).clear();
  }
}

// Reached from a stop and from a run that ends by itself. Clearing run_failed_ in the same locked
// step lets control events change the status again.
void AgentLifecycle::mark_agent_stopped() {
  clear_worker_registries();
  update_status([this](AgentStatusSnapshot& s) {
    mark_stopped(s);
    run_failed_ = false;
  });
}

// The caller must hold slot_mutex_. The factory runs under that lock and so must not call back
// into operations that take it. If it fails, the slot is untouched and the next call tries again.
CoreResult<void> AgentLifecycle::prepare_locked(Slot& slot) {
  if (slot.runtime) return {};
  auto built = factory_();
  if (!built) return std::move(built).error();
  std::shared_ptr<AgentRuntime> runtime = std::move(*built);
  sync::CancellationToken bridge_cancel;
  // Subscribed before the bridge runs, so it sees every event from now on.
  auto events = runtime->subscribe_control_events();
  // The bridge starts with the runtime, not with the agent run, and survives stop_agent; one
  // bridge therefore serves several runs.
  slot.bridges.push_back(spawn_task(
      executor_, bridge_control_events(weak_from_this(), runtime, std::move(events), bridge_cancel.child_token())));
  slot.bridge_cancel = std::move(bridge_cancel);
  slot.runtime = std::move(runtime);
  return {};
}

CoreResult<void> AgentLifecycle::prepare_runtime() {
  std::lock_guard lock{slot_mutex_};
  return prepare_locked(slot_);
}

CoreResult<AgentStatusSnapshot> AgentLifecycle::start_agent() {
  std::lock_guard lock{slot_mutex_};
  if (auto prepared = prepare_locked(slot_); !prepared) return std::move(prepared).error();
  // A finished task does not count as running, so an agent whose run failed can be started again
  // without a stop in between.
  if (slot_.agent_task && !slot_.agent_task->is_finished()) return agent_status();
  slot_.agent_task.reset();

  sync::CancellationToken agent_cancel;
  clear_worker_registries();
  // Published before the task is spawned. In the other order a run that fails at once could have
  // its failure overwritten by "starting".
  update_status([this](AgentStatusSnapshot& s) {
    mark_starting(s);
    run_failed_ = false;
  });
  // The token is passed as a copy; the slot keeps its own handle, through which a stop or the
  // destructor cancels the run.
  slot_.agent_task = spawn_task(executor_, run_agent_task(weak_from_this(), slot_.runtime, agent_cancel));
  slot_.agent_cancel = std::move(agent_cancel);
  return agent_status();
}

asio::awaitable<AgentStatusSnapshot> AgentLifecycle::stop_agent() {
  // The bounded wait races a timer with the task's end; both run on the lifecycle's strand.
  co_return co_await asio::co_spawn(strand_, shared_from_this()->stop_on_strand(), asio::use_awaitable);
}

asio::awaitable<AgentStatusSnapshot> AgentLifecycle::stop_on_strand() {
  // Keeps the lifecycle alive across the suspensions below, even if the caller drops its last
  // reference.
  const auto self = shared_from_this();
  std::shared_ptr<Task> task;
  std::optional<sync::CancellationToken> agent_cancel;
  {
    std::lock_guard lock{slot_mutex_};
    if (slot_.agent_task && !slot_.agent_task->is_finished()) {
      // Moved out under the lock, so that the mutex can be released before the wait: it must not
      // be held across a suspension.
      task = std::exchange(slot_.agent_task, nullptr);
      agent_cancel = std::exchange(slot_.agent_cancel, std::nullopt);
    } else {
      // Nothing runs: a finished task's token is dropped without being cancelled.
      slot_.agent_task.reset();
      slot_.agent_cancel.reset();
      mark_agent_stopped();
    }
  }
  if (task) {
    // "stopping" goes out before the cancel; otherwise the run could end and publish "stopped"
    // first, and "stopping" would follow it.
    update_status([](AgentStatusSnapshot& s) { mark_stopping(s); });
    if (agent_cancel) agent_cancel->cancel();
    co_await await_task(task, options_.stop_timeout);
    // A run that ends by cancellation has already recorded the stop, but one aborted by an
    // exception has not. Repeating it here covers both, at the price of publishing "stopped" twice
    // in the first case.
    mark_agent_stopped();
  }
  co_return agent_status();
}

asio::awaitable<void> AgentLifecycle::shutdown_runtime() {
  co_await asio::co_spawn(strand_, shared_from_this()->shutdown_on_strand(), asio::use_awaitable);
}

asio::awaitable<void> AgentLifecycle::shutdown_on_strand() {
  const auto self = shared_from_this();
  (void)co_await stop_on_strand();
  Slot taken;
  {
    std::lock_guard lock{slot_mutex_};
    // From here runtime() returns null, and the next prepare or start builds a new runtime with a
    // new bridge.
    taken.runtime = std::exchange(slot_.runtime, nullptr);
    taken.bridges = std::exchange(slot_.bridges, {});
    taken.bridge_cancel = std::exchange(slot_.bridge_cancel, std::nullopt);
  }
  if (!taken.runtime) co_return;
  if (taken.bridge_cancel) taken.bridge_cancel->cancel();
  // A damaged cache lock changes nothing here: the runtime is being dropped anyway.
  (void)project_tree::clear_cached_tree(*taken.runtime->project_tree());
  // The limit applies to each bridge in turn. prepare_locked adds one per runtime, so normally
  // there is a single wait.
  for (const auto& bridge : taken.bridges) co_await await_task(bridge, options_.bridge_stop_timeout);
}

asio::awaitable<void> AgentLifecycle::run_agent_task(std::weak_ptr<AgentLifecycle> lifecycle,
                                                    std::shared_ptr<AgentRuntime> runtime,
                                                    sync::CancellationToken token) {
  std::optional<CoreResult<void>> result;
  try {
    result = co_await runtime->run(token);
  } catch (const std::exception&) {
    // Aborted by stop_agent, which records the stop itself.
    co_return;
  }
  const auto self = lifecycle.lock();
  if (!self) co_return;
  // `*result` is true for a run that returned without an error, which counts as a stop even if
  // nobody asked for one. Only an error without a cancellation goes on to the failure below.
  if (token.is_cancelled() || *result) {
    // An error of a run that was asked to stop is dropped.
    self->mark_agent_stopped();
    co_return;
  }
  const CoreError& error = result->error();
  if (auth::is_session_rejection(error)) self->sink_->session_rejected(error.display());
  // The failure and run_failed_ are set under one hold of the status lock, so the bridge cannot
  // apply an event between the two.
  self->update_status([&self, &error](AgentStatusSnapshot& s) {
    mark_run_failed(s, error);
    self->run_failed_ = true;
  });
}

asio::awaitable<void> AgentLifecycle::bridge_control_events(std::weak_ptr<AgentLifecycle> lifecycle,
                                                           std::shared_ptr<AgentRuntime> runtime,
                                                           control::ControlEvents::Receiver events,
                                                           sync::CancellationToken token) {
  for (;;) {
    // Index 0 is the cancellation, index 1 a received event, a lag or the closed channel.
    auto next = co_await (token.cancelled() || events.recv());
    if (next.index() == 0) co_return;
    auto& received = std::get<1>(next);
    if (std::holds_alternative<sync::Closed>(received)) co_return;
    // Locked after each wait and released at the end of the pass, so an idle bridge does not keep
    // the lifecycle alive.
    const auto self = lifecycle.lock();
    if (std::holds_alternative<sync::Lagged>(received)) {
      if (self) {
        self->sink_->notification("warning", "CONTROL_EVENTS_LAGGED", "Control 状态事件处理滞后，请刷新项目树");
      }
      // A lag loses events but does not end the subscription, so the bridge keeps handling those
      // that follow.
      continue;
    }
    if (!self) co_return;
    // Awaited before the next receive, so events are applied one at a time and in order; a slow
    // eviction delays the ones behind it.
    co_await self->apply_control_event(runtime, std::get<control::ControlEvent>(received));
  }
}

asio::awaitable<void> AgentLifecycle::apply_control_event(const std::shared_ptr<AgentRuntime>& runtime,
                                                         const control::ControlEvent& event) {
  const AgentServices& services = runtime->services();
  // The pointer into `event` stays valid across the awaits below because the bridge's frame owns
  // the event until this call completes.
  if (const std::string* project_text = evicted_project(event); project_text && services.documents) {
    if (auto project_id = Uuid::parse(*project_text)) {
      // The cache is addressed by user and project, so without a session there is no user id and
      // the eviction is skipped, as it is for an id that does not parse. The rest of the event is
      // still handled.
      if (auto identity = co_await services.session->session_snapshot()) {
        co_await services.documents->evict_project_cache(identity->user_id, *project_id);
      }
    }
  }

  {
    // The run's own end is the last word on a failed run: the bridge may still be handling the
    // events the control task published just before it ended.
    std::lock_guard lock{status_mutex_};
    if (!run_failed_) {
      // The qualification is needed: inside this class the bare name finds the member function of
      // the same name. update_status is not used because run_failed_ must be checked under the
      // same lock as the change.
      agent::apply_control_event(status_, event, wall_clock_ms());
      sink_->agent_state(status_);
    }
  }
  // Sent even when a failed run froze the status above, and after the status lock has been
  // released.
  sink_->control_event(event);
  if (republishes_tree(event)) {
    // A damaged cache lock only skips the republication.
    auto tree = project_tree::current_tree_snapshot(*runtime->project_tree());
    // The outer check is for a failed read of the cache, the inner one for a cache that has no
    // tree yet.
    if (tree && *tree) sink_->project_tree(**tree);
  }
  if (auto text = rejection_text(event)) sink_->session_rejected(*text);
}

}  // namespace vuru::core::agent
