#include "core/tunnel_ws/work_stream.hpp"

#include <grpcpp/client_context.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/support/async_stream.h>

#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "core/sync/bounded_queue.hpp"
#include "core/sync/detail/wait_list.hpp"

namespace vuru::core::tunnel_ws {

namespace {

enum class Op { start, read, write, finish };

}  // namespace

// The call, shared by the stream and the thread that polls its queue. Everything that changes
// after open() is guarded by `mutex`; gRPC's own operations are started with it held (none of
// them completes inline on the completion-queue API).
struct WorkStream::Call {
  struct Tag {
    Call* call;
    Op op;
  };

  Call() : reads{2}, done{1} {}

  // The thread's loop: every event of the call, then the queue's end after the final status.
  void poll() {
    void* raw = nullptr;
    bool ok = false;
    while (queue.Next(&raw, &ok)) {
      const Op op = static_cast<Tag*>(raw)->op;
      // Handed over once the lock is let go, so that the woken side does not wait for it. No
      // read starts before the Asio side has taken this one.
      std::optional<std::optional<In>> arrived;
      std::optional<GrpcStatus> final_status;
      {
        std::lock_guard lock{mutex};
        switch (op) {
          case Op::start: break;  // not delivered for a corked call
          case Op::read: arrived = read_done_locked(ok); break;
          case Op::write: write_done_locked(ok); break;
          case Op::finish:
            final_status = control::to_grpc_status(status);
            queue.Shutdown();
            break;
        }
      }
      if (arrived) (void)reads.try_send(std::move(*arrived));
      if (final_status) (void)done.try_send(std::move(*final_status));
    }
  }

  // The message read, or none once the inbound side has ended.
  std::optional<In> read_done_locked(bool ok) {
    is_reading = false;
    if (ok) return std::optional<In>{std::move(in)};
    has_read_ended = true;
    finish_if_idle_locked();
    return std::nullopt;
  }

  void write_done_locked(bool ok) {
    outbox.pop_front();
    if (ok) {
      ++written_count;
    } else {
      has_write_failed = true;
      outbox.clear();
    }
    is_writing = !outbox.empty();
    if (is_writing) rw->Write(outbox.front(), &write_tag);
    write_waiters.wake_all();
    finish_if_idle_locked();
  }

  // The final status is asked for once the call is over (its inbound side ended, or it was
  // cancelled) and no read or write is outstanding.
  void finish_if_idle_locked() {
    if (is_finishing || is_reading || is_writing) return;
    if (!has_read_ended && !is_cancelled) return;
    is_finishing = true;
    rw->Finish(&status, &finish_tag);
  }

  // No new operation starts once the call is cancelled or its final status is asked for.
  bool is_closed_locked() const { return is_cancelled || is_finishing || has_read_ended; }

  void cancel() {
    std::lock_guard lock{mutex};
    if (is_cancelled) return;
    is_cancelled = true;
    context.TryCancel();
    finish_if_idle_locked();
  }

  grpc::ClientContext context;
  grpc::CompletionQueue queue;
  std::unique_ptr<grpc::ClientAsyncReaderWriter<Out, In>> rw;
  Tag start_tag{this, Op::start};
  Tag read_tag{this, Op::read};
  Tag write_tag{this, Op::write};
  Tag finish_tag{this, Op::finish};
  sync::BoundedQueue<std::optional<In>> reads;  // one read is outstanding at a time
  sync::BoundedQueue<GrpcStatus> done;

  std::mutex mutex;
  In in;
  grpc::Status status;
  bool is_reading = false;
  bool has_read_ended = false;
  bool is_cancelled = false;
  bool is_finishing = false;
  // The front of outbox is being written while is_writing; counts run over the call's life.
  std::deque<Out> outbox;
  bool is_writing = false;
  bool has_write_failed = false;
  std::uint64_t queued_count = 0;
  std::uint64_t written_count = 0;
  sync::detail::WaitList write_waiters;  // writes waiting for room or for their completion
};

WorkStream WorkStream::open(::vexlin::vuru::v1::AgentTunnelService::Stub& stub, const control::Metadata& metadata,
                            Out first) {
  auto call = std::make_shared<Call>();
  for (const auto& [key, value] : metadata) call->context.AddMetadata(key, value);
  // The metadata goes out with the first message; StartCall itself sends nothing (and its tag is
  // never delivered).
  call->context.set_initial_metadata_corked(true);
  {
    std::lock_guard lock{call->mutex};
    call->rw = stub.PrepareAsyncWebSocketWorkStream(&call->context, &call->queue);
    call->rw->StartCall(&call->start_tag);
    call->outbox.push_back(std::move(first));
    call->queued_count = 1;
    call->is_writing = true;
    call->rw->Write(call->outbox.front(), &call->write_tag);
    call->is_reading = true;
    call->rw->Read(&call->in, &call->read_tag);
  }
  // The thread keeps the call until its queue has ended, after the final status.
  std::thread{[call] { call->poll(); }}.detach();
  return WorkStream{std::move(call)};
}

WorkStream::~WorkStream() {
  if (call_) call_->cancel();
}

net::awaitable<Result<WorkStream::In, control::StreamClosed>> WorkStream::read() {
  Call& call = *call_;
  if (!read_pending_) {
    bool started = false;
    {
      std::lock_guard lock{call.mutex};
      if (!call.is_closed_locked()) {
        call.is_reading = true;
        call.rw->Read(&call.in, &call.read_tag);
        started = true;
      }
    }
    if (!started) co_return co_await closed();
    read_pending_ = true;
  }
  auto item = co_await call.reads.recv();
  read_pending_ = false;
  if (item && item->has_value()) co_return std::move(**item);
  co_return co_await closed();
}

net::awaitable<bool> WorkStream::write(Out message) {
  const std::optional<std::uint64_t> position = co_await enqueue(std::move(message));
  if (!position) co_return false;
  Call& call = *call_;
  const std::uint64_t ticket = *position;
  co_return co_await sync::detail::wait_until<bool>(
      call.mutex, call.write_waiters, [&call, ticket]() -> std::optional<bool> {
        if (call.written_count >= ticket) return true;
        if (call.has_write_failed || (call.is_finishing && !call.is_writing)) return false;
        return std::nullopt;
      });
}

net::awaitable<bool> WorkStream::queue_write(Out message) {
  const std::optional<std::uint64_t> position = co_await enqueue(std::move(message));
  co_return position.has_value();
}

net::awaitable<GrpcStatus> WorkStream::finish() {
  call_->cancel();
  co_return co_await final_status();
}

net::awaitable<std::optional<std::uint64_t>> WorkStream::enqueue(Out message) {
  Call& call = *call_;
  using Position = std::optional<std::uint64_t>;
  co_return co_await sync::detail::wait_until<Position>(
      call.mutex, call.write_waiters, [&]() -> std::optional<Position> {
        if (call.has_write_failed || call.is_closed_locked()) return std::optional<Position>{std::in_place};
        if (call.outbox.size() >= kMaxQueuedWrites) return std::nullopt;
        call.outbox.push_back(std::move(message));
        if (!call.is_writing) {
          call.is_writing = true;
          call.rw->Write(call.outbox.front(), &call.write_tag);
        }
        return std::optional<Position>{std::in_place, ++call.queued_count};
      });
}

// Kept apart from the co_return: GCC 12 destroys a co_await inside a braced initialiser twice.
net::awaitable<Result<WorkStream::In, control::StreamClosed>> WorkStream::closed() {
  GrpcStatus status = co_await final_status();
  co_return control::StreamClosed{std::move(status)};
}

net::awaitable<GrpcStatus> WorkStream::final_status() {
  if (!final_status_) {
    auto status = co_await call_->done.recv();
    final_status_ = status ? std::move(*status) : GrpcStatus{2, "gRPC call ended without a status", {}};
  }
  co_return *final_status_;
}

}  // namespace vuru::core::tunnel_ws
