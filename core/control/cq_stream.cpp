#include "core/control/cq_stream.hpp"

#include <pthread.h>

#include <atomic>
#include <thread>

namespace vuru::core::control {

namespace {

std::atomic<std::size_t> running_call_threads{0};

// The poller of the calls now running; a new one is made once the last has been let go.
std::mutex current_poller_mutex;
std::weak_ptr<detail::CqPoller> current_poller;

}  // namespace

std::size_t live_call_threads() noexcept { return running_call_threads.load(); }

namespace detail {

std::shared_ptr<CqPoller> CqPoller::acquire() {
  std::lock_guard lock{current_poller_mutex};
  if (auto running = current_poller.lock()) return running;
  auto made = std::make_shared<CqPoller>();
  current_poller = made;
  return made;
}

CqPoller::CqPoller() : queue_{std::make_shared<grpc::CompletionQueue>()} {
  ++running_call_threads;
  // The thread keeps the queue until it has drained: the last call may let go of the poller on
  // that very thread.
  std::thread{[queue = queue_]() mutable {
    // Named so that the thread can be told apart in a profile.
    pthread_setname_np(pthread_self(), "vuru-grpc-calls");
    void* raw = nullptr;
    bool ok = false;
    while (queue->Next(&raw, &ok)) {
      const auto* tag = static_cast<CqCall::Tag*>(raw);
      tag->call->on_event(tag->op, ok);
    }
    queue.reset();
    --running_call_threads;
  }}.detach();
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
    case Op::wake: wake_done(); break;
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

// A message was queued with no write in flight: written from here, unless the call is finishing
// or one has been started since.
void CqCall::wake_done() {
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
