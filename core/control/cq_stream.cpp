#include "core/control/cq_stream.hpp"

#include <atomic>
#include <thread>
#include <vector>

#include "core/common/thread_name.hpp"

namespace vuru::core::control {

namespace {

std::atomic<std::size_t> running_call_threads{0};

// The poller of the calls now running; a new one is made once the last has been let go.
std::mutex current_poller_mutex;
std::weak_ptr<detail::CqPoller> current_poller;

}  // namespace

std::size_t live_call_threads() noexcept { return running_call_threads.load(); }

namespace detail {

// The calls whose queued writes wait for the poller's thread, and whether that thread is awake
// (between two waits on the queue) or the alarm that wakes it is set. The thread drains the list
// after every event it handles, so a write queued while it is awake costs no wake at all.
struct CqPoller::Wake {
  std::mutex mutex;
  std::vector<std::shared_ptr<CqCall>> waiting;
  bool is_awake = false;
  bool is_alarm_set = false;
  grpc::Alarm alarm;
  CqCall::Tag alarm_tag{nullptr, CqCall::Op::start};  // no call: the poller's own
  std::vector<std::shared_ptr<CqCall>> draining;  // the thread's; kept to reuse its storage

  void woke(bool is_alarm) {
    std::lock_guard lock{mutex};
    is_awake = true;
    if (is_alarm) is_alarm_set = false;
  }

  // Starts every waiting write, those queued meanwhile included, then marks the thread asleep.
  void drain() {
    for (;;) {
      {
        std::lock_guard lock{mutex};
        if (waiting.empty()) {
          is_awake = false;
          return;
        }
        draining.swap(waiting);
      }
      for (auto& call : draining) call->start_queued_write();
      draining.clear();
    }
  }
};

std::shared_ptr<CqPoller> CqPoller::acquire() {
  std::lock_guard lock{current_poller_mutex};
  if (auto running = current_poller.lock()) return running;
  auto made = std::make_shared<CqPoller>();
  current_poller = made;
  return made;
}

CqPoller::CqPoller() : queue_{std::make_shared<grpc::CompletionQueue>()}, wake_{std::make_shared<Wake>()} {
  ++running_call_threads;
  // The thread keeps the queue and the wake until the queue has drained: the last call may let go
  // of the poller on that very thread, and an alarm set just before then still fires.
  std::thread{[queue = queue_, wake = wake_]() mutable {
    name_this_thread("vuru-grpc-calls");
    void* raw = nullptr;
    bool ok = false;
    while (queue->Next(&raw, &ok)) {
      const auto* tag = static_cast<CqCall::Tag*>(raw);
      wake->woke(tag->call == nullptr);
      if (tag->call != nullptr) tag->call->on_event(tag->op, ok);
      wake->drain();
    }
    wake.reset();
    queue.reset();
    --running_call_threads;
  }}.detach();
}

void CqPoller::start_write_soon(std::shared_ptr<CqCall> call) {
  bool set_alarm = false;
  {
    std::lock_guard lock{wake_->mutex};
    wake_->waiting.push_back(std::move(call));
    set_alarm = !wake_->is_awake && !wake_->is_alarm_set;
    if (set_alarm) wake_->is_alarm_set = true;
  }
  // Fires at once. Set again only once the thread has taken it, so never twice at a time.
  if (set_alarm) wake_->alarm.Set(queue_.get(), gpr_inf_past(GPR_CLOCK_MONOTONIC), &wake_->alarm_tag);
}

CqPoller::~CqPoller() { queue_->Shutdown(); }

CqCall::CqCall() : poller{CqPoller::acquire()}, queue{poller->queue()}, done{1} {}

CqCall::~CqCall() = default;

void CqCall::keep_until_finished(std::shared_ptr<CqCall> call) {
  CqCall& self = *call;
  self.self_ = std::move(call);
}

void CqCall::on_event(Op op, bool ok) {
  switch (op) {
    case Op::start: break;  // not delivered for a corked call
    case Op::read: on_read(ok); break;
    case Op::write: write_done(ok); break;
    case Op::finish: {
      // The call's last event: no operation is outstanding once its final status is asked for.
      std::shared_ptr<CqCall> keep;
      GrpcStatus final_status;
      {
        std::lock_guard lock{mutex};
        final_status = to_grpc_status(status);
        keep = std::move(self_);
      }
      (void)done.try_send(std::move(final_status));
      break;
    }
  }
}

void CqCall::write_done(bool ok) {
  bool has_next = false;
  {
    std::lock_guard lock{mutex};
    if (ok) {
      ++written_count;
    } else {
      has_write_failed = true;
    }
    is_writing = has_next = next_write_locked(ok);
    write_waiters.wake_all();
    finish_if_idle_locked();
  }
  if (has_next) start_next_write();
}

void CqCall::start_queued_write() {
  bool start = false;
  {
    std::lock_guard lock{mutex};
    is_wake_pending = false;
    if (!is_writing && !is_finishing) start = is_writing = first_write_locked();
    finish_if_idle_locked();
  }
  if (start) start_next_write();
}

void CqCall::read_ended_locked() {
  has_read_ended = true;
  finish_if_idle_locked();
}

void CqCall::finish_if_idle_locked() {
  if (is_finishing || is_reading || is_writing || is_wake_pending) return;
  if (!has_read_ended && !is_cancelled) return;
  is_finishing = true;
  start_finish_locked();
}

void CqCall::cancel() {
  std::lock_guard lock{mutex};
  if (is_cancelled || has_read_ended) return;
  is_cancelled = true;
  context.TryCancel();
  finish_if_idle_locked();
}

}  // namespace detail

}  // namespace vuru::core::control
