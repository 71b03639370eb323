#pragma once
// AgentLifecycle: owns the agent of one application. It prepares the AgentRuntime once, starts and
// stops the agent task, tears the runtime down at sign-out and quit, keeps the agent status and the
// registries of registered tunnel workers, and bridges the control events into that status.
//
// Every change of the status is published through AgentEventSink::agent_state while the status
// lock is held, so agent-state events leave in the order of the changes. The writers are: the
// operations below, the agent task when a run ends, the control-event bridge (one task per
// prepared runtime) and the worker notifications. The desktop keeps one AgentLifecycle in its
// application state and maps the sink onto its event channel and the commands onto these calls.
//
// Locks: the runtime slot, then a worker registry, then the status; only the slot lock is ever held
// while another is taken, and none is held across a suspension.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

#include "core/agent/agent_runtime.hpp"
#include "core/agent/agent_status.hpp"
#include "core/control/control_event.hpp"
#include "core/error/core_error.hpp"
#include "core/project_tree/records.hpp"
#include "core/sync/cancellation.hpp"

namespace vuru::core::agent {

// Where the lifecycle publishes; the desktop turns each call into its application event. Calls
// come from any thread, some while the status lock is held: they must neither block nor call back
// into the lifecycle.
class AgentEventSink {
 public:
  virtual ~AgentEventSink() = default;
  // "agent-state": a full copy of the status after a change.
  virtual void agent_state(const AgentStatusSnapshot& status) = 0;
  // "control": a control event, unchanged.
  virtual void control_event(const control::ControlEvent& event) = 0;
  // "project-tree": the cached tree after a configuration or activation change.
  virtual void project_tree(const project_tree::ProjectTree& tree) = 0;
  // Internal: the service no longer accepts the session; the desktop signs out with `text`.
  virtual void session_rejected(std::string_view text) = 0;
  // "notification": {level, code, message}.
  virtual void notification(std::string_view level, std::string_view code, std::string_view message) = 0;
};

struct LifecycleOptions {
  static constexpr std::chrono::seconds kStopTimeout{10};
  static constexpr std::chrono::seconds kBridgeStopTimeout{2};

  // How long stop_agent waits for the agent task before aborting it.
  std::chrono::nanoseconds stop_timeout = kStopTimeout;
  // How long shutdown_runtime waits for each event bridge before aborting it.
  std::chrono::nanoseconds bridge_stop_timeout = kBridgeStopTimeout;
};

enum class WorkerKind { http, websocket };

class AgentLifecycle : public std::enable_shared_from_this<AgentLifecycle> {
 public:
  // Builds the runtime when the lifecycle first needs one; its error is passed on unchanged.
  using RuntimeFactory = std::function<CoreResult<std::shared_ptr<AgentRuntime>>()>;

  // The agent task and the bridges run on strands of `executor`.
  static std::shared_ptr<AgentLifecycle> create(asio::any_io_executor executor, RuntimeFactory factory,
                                                std::shared_ptr<AgentEventSink> sink, LifecycleOptions options = {});
  ~AgentLifecycle();
  AgentLifecycle(const AgentLifecycle&) = delete;
  AgentLifecycle& operator=(const AgentLifecycle&) = delete;

  // Builds the runtime and starts its control-event bridge unless a runtime is prepared already.
  CoreResult<void> prepare_runtime();

  // Prepares, then starts the agent task unless one is running (then nothing changes and nothing
  // is published). Returns the status afterwards, or the preparation error.
  CoreResult<AgentStatusSnapshot> start_agent();

  // Stops a running agent task: phase "stopping", cancel, wait at most the stop timeout, abort
  // after that and wait until it has ended; then "stopped" / "disconnected". Without a running task
  // only the last step. Returns the status afterwards; cannot fail.
  asio::awaitable<AgentStatusSnapshot> stop_agent();

  // Stops the agent, then drops the prepared runtime: its bridges end (each waited for at most the
  // bridge timeout) and its project-tree cache is emptied. Without a runtime only the stop.
  asio::awaitable<void> shutdown_runtime();

  AgentStatusSnapshot agent_status() const;
  // The prepared runtime, or null.
  std::shared_ptr<AgentRuntime> runtime() const;

  // Worker notifications for the worker-event bridges: each changes its registry and publishes the
  // status with both registries' counts (also when the set did not change).
  void worker_registered(WorkerKind kind, std::uint64_t slot);
  void worker_ended(WorkerKind kind, std::uint64_t slot);
  // A worker-event receiver fell behind: its registry is emptied until workers register again.
  void worker_events_lagged(WorkerKind kind);

  struct Task;  // internal: a spawned task that can be awaited and aborted

 private:
  struct Slot {
    std::shared_ptr<AgentRuntime> runtime;
    std::optional<sync::CancellationToken> bridge_cancel;
    std::vector<std::shared_ptr<Task>> bridges;
    std::optional<sync::CancellationToken> agent_cancel;
    std::shared_ptr<Task> agent_task;
  };

  AgentLifecycle(asio::any_io_executor executor, RuntimeFactory factory, std::shared_ptr<AgentEventSink> sink,
                 LifecycleOptions options);

  CoreResult<void> prepare_locked(Slot& slot);
  template <class Change>
  void update_status(Change&& change);
  void mark_agent_stopped();
  void refresh_worker_counts();
  std::mutex& registry_mutex(WorkerKind kind);
  std::set<std::uint64_t>& registry(WorkerKind kind);
  // Forgets every worker of both kinds (a run starts or has ended).
  void clear_worker_registries();

  asio::awaitable<AgentStatusSnapshot> stop_on_strand();
  asio::awaitable<void> shutdown_on_strand();
  asio::awaitable<void> apply_control_event(const std::shared_ptr<AgentRuntime>& runtime,
                                           const control::ControlEvent& event);

  static asio::awaitable<void> run_agent_task(std::weak_ptr<AgentLifecycle> lifecycle,
                                             std::shared_ptr<AgentRuntime> runtime, sync::CancellationToken token);
  static asio::awaitable<void> bridge_control_events(std::weak_ptr<AgentLifecycle> lifecycle,
                                                    std::shared_ptr<AgentRuntime> runtime,
                                                    control::ControlEvents::Receiver events,
                                                    sync::CancellationToken token);

  asio::any_io_executor executor_;
  asio::strand<asio::any_io_executor> strand_;  // stop and shutdown wait here
  RuntimeFactory factory_;
  std::shared_ptr<AgentEventSink> sink_;
  LifecycleOptions options_;

  mutable std::mutex slot_mutex_;
  Slot slot_;
  std::mutex http_registry_mutex_;
  std::set<std::uint64_t> http_registry_;
  std::mutex websocket_registry_mutex_;
  std::set<std::uint64_t> websocket_registry_;
  mutable std::mutex status_mutex_;
  AgentStatusSnapshot status_;
  // Set when the last run ended with an error, until the next start or stop; the control events
  // still in the bridge then leave the status alone.
  bool run_failed_ = false;
};

}  // namespace vuru::core::agent
