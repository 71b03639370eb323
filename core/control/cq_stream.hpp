#pragma once
// CqStream<Out, In>: one client-side bidirectional gRPC call on the completion-queue API, polled
// by a thread the process's calls share, bridged onto Asio. Every call of this program is one:
// the control stream and the work streams.
//
//   auto stream = CqStream<Out, In>::open(
//       [&stub](auto* context, auto* queue) { return stub.PrepareAsyncHttpWorkStream(context, queue); },
//       metadata, std::move(first));
//   auto message = co_await stream.read();        // In, or StreamClosed with the final status
//   bool sent = co_await stream.write(next);      // false: the call is broken, read() says why
//   bool queued = co_await stream.queue_write(m); // returns once m is queued, not written
//   co_await stream.finish();                     // cancels unless ended; the final status
//   stream.deliver_reads_to(sink);                // from now on every read goes to sink instead
//
// Why not the callback API: every event of a callback call is run by one of gRPC's shared
// callback threads, several of which wake for each one. Here the calls of a process share
// one completion queue and one thread that polls it (and with it gRPC's sockets), so an event
// that arrives on the connection is handled by the thread that read it: it hands a read to the
// Asio side, starts the next read (up to kReadAhead messages are held for the Asio side) and
// starts the next queued write itself, and one wake serves every event ready at that moment. A
// message queued while no write is in flight is handed to that thread too, so the Asio side never
// waits for gRPC to send: the thread starts such writes before it blocks again when it is awake,
// and only a thread that is blocked is woken for them, by one alarm on the queue for all the
// calls whose writes wait at that moment. Nothing that thread runs for a call blocks.
//
// The first outbound message is written, and the first read started, as the call is made, so the
// peer always receives that message first. At most one read and one write are outstanding; the
// outbound queue holds at most kMaxQueuedWrites messages.
//
// A consumer that waits on more than the stream (a worker's inbox) can have every read handed to
// a sink of its own on the call's thread, with no task of its own in between (deliver_reads_to).
//
// Thread safety: use a CqStream from one strand. read() and write() may be awaited at the same
// time by two coroutines of that strand; a read whose wait is cancelled loses nothing (the next
// read picks up the one in flight), a write whose wait is cancelled stays queued. Await finish()
// before dropping a stream; a dropped one is cancelled. The shared thread ends once no call is
// left, right after the last one's final status.

#include <grpcpp/alarm.h>
#include <grpcpp/client_context.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/support/async_stream.h>
#include <grpcpp/support/status.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/common/result.hpp"
#include "core/control/arena_message.hpp"
#include "core/control/call_status.hpp"
#include "core/common/platform_errors.hpp"
#include "core/sync/bounded_queue.hpp"
#include "core/sync/wait_list.hpp"
#include "core/sync/mailbox.hpp"

namespace vuru::core::control {

namespace asio = boost::asio;

// The threads polling completion-queue calls in this process: one while any call is running.
std::size_t live_call_threads() noexcept;

// What a write queued without waiting came to.
enum class QueueAttempt {
  queued,  // behind those queued before it
  full,    // kMaxQueuedWrites are queued; the message was left as it was
  closed,  // the call is broken or finished; the message was not sent (read() reports why)
};

namespace detail {

class CqCall;

// The completion queue the calls share, polled by a thread of its own. Each call holds it until
// the call has ended; once the last holder lets go the queue is shut down and its thread ends
// when the queue has drained.
class CqPoller {
 public:
  // The poller of the calls now running, or a new one when there is none.
  static std::shared_ptr<CqPoller> acquire();

  CqPoller();
  ~CqPoller();
  CqPoller(const CqPoller&) = delete;
  CqPoller& operator=(const CqPoller&) = delete;

  grpc::CompletionQueue& queue() noexcept { return *queue_; }

  // Has the poller's thread start `call`'s queued write: before it blocks again when it is
  // awake, else once an alarm has woken it. Any thread.
  void start_write_soon(std::shared_ptr<CqCall> call);

  struct Wake;  // the writes waiting for the thread, shared with it

 private:
  std::shared_ptr<grpc::CompletionQueue> queue_;
  std::shared_ptr<Wake> wake_;
};

// What a completion-queue call keeps apart from its message types: the context, the shared queue
// and the state of both sides. Everything that changes after the call
// is made is guarded by `mutex`. A read or write is marked outstanding under the mutex and started
// once it is let go, so that the other thread never waits while gRPC sends (none of the
// operations completes inline on the completion-queue API, and no final status is asked for while
// one is marked outstanding).
class CqCall {
 public:
  enum class Op { start, read, write, finish };
  struct Tag {
    CqCall* call;
    Op op;
  };

  CqCall();
  virtual ~CqCall();
  CqCall(const CqCall&) = delete;
  CqCall& operator=(const CqCall&) = delete;

  // Keeps `call` until its final status has been delivered. Called before its first operation.
  static void keep_until_finished(std::shared_ptr<CqCall> call);

  // Runs one event of the call on the poller's thread.
  void on_event(Op op, bool ok);

  // A message was queued with no write in flight (start_write_soon): the poller's thread writes
  // it, unless the call is finishing or a write has been started since.
  void start_queued_write();

  // Cancels the call unless its inbound side has ended; the final status follows once no
  // operation is outstanding.
  void cancel();

  // No new operation starts once the call is cancelled or its inbound side has ended.
  bool is_closed_locked() const { return is_cancelled || is_finishing || has_read_ended; }

  // Declared first: the queue outlives the call's context and alarm.
  const std::shared_ptr<CqPoller> poller;
  grpc::ClientContext context;
  grpc::CompletionQueue& queue;
  Tag start_tag{this, Op::start};
  Tag read_tag{this, Op::read};
  Tag write_tag{this, Op::write};
  Tag finish_tag{this, Op::finish};
  sync::BoundedQueue<GrpcStatus> done;

  std::mutex mutex;
  grpc::Status status;
  bool is_reading = false;
  std::size_t unread = 0;  // reads handed to the Asio side and not yet taken, the end included
  bool has_read_ended = false;
  bool is_cancelled = false;
  bool is_finishing = false;
  // A write is in flight while is_writing; the counts run over the call's whole life.
  bool is_writing = false;
  bool has_write_failed = false;
  bool is_wake_pending = false;  // waiting for the poller's thread to start a queued write
  std::uint64_t queued_count = 0;
  std::uint64_t written_count = 0;
  sync::WaitList write_waiters;  // writes waiting for room or for their completion

 protected:
  // The read in flight completed; hands it (or the inbound side's end) to the Asio side. Called
  // without the mutex.
  virtual void on_read(bool ok) = 0;
  // The write in flight completed: drops it (all of the outbound queue when !ok). Whether another
  // is queued; start_next_write() then writes it, without the mutex.
  virtual bool next_write_locked(bool ok) = 0;
  // Whether a message is queued with none in flight; start_next_write() then writes it.
  virtual bool first_write_locked() = 0;
  virtual void start_next_write() = 0;
  virtual void start_finish_locked() = 0;

  // The inbound side has ended.
  void read_ended_locked();
  // The final status is asked for once the call is over (its inbound side ended, or it was
  // cancelled) and no read or write is outstanding.
  void finish_if_idle_locked();

 private:
  void write_done(bool ok);

  std::shared_ptr<CqCall> self_;  // set while the call runs, dropped with its final status
};

// The message the one outstanding read of a call fills: an In that each read moves out of (a
// message, left empty for the next read), or for ArenaMessage a new one per read.
template <class In>
struct ReadSlot {
  using Wire = In;  // what the call reads
  Wire* start() { return &message; }
  In take() { return std::move(message); }
  In message;
};

template <class M>
struct ReadSlot<ArenaMessage<M>> {
  using Wire = M;
  Wire* start() {
    message = ArenaMessage<M>::make();
    return message.get();
  }
  ArenaMessage<M> take() { return std::move(message); }
  ArenaMessage<M> message;
};

// What the call writes of an Out: the Out itself, or the message an ArenaMessage holds.
template <class Out>
struct WriteWire {
  using Wire = Out;
  static const Wire& of(const Out& message) { return message; }
};

template <class M>
struct WriteWire<ArenaMessage<M>> {
  using Wire = M;
  static const Wire& of(const ArenaMessage<M>& message) { return *message; }
};

}  // namespace detail

template <class Out, class In>
class CqStream {
  struct Call;

 public:
  using ReaderWriter = grpc::ClientAsyncReaderWriterInterface<typename detail::WriteWire<Out>::Wire,
                                                               typename detail::ReadSlot<In>::Wire>;
  // Prepares the call on `context` and `queue` without starting it, e.g.
  // stub.PrepareAsyncHttpWorkStream(context, queue).
  using PrepareCall = std::function<std::unique_ptr<ReaderWriter>(grpc::ClientContext*, grpc::CompletionQueue*)>;

  // Messages queued and not yet written, the one being written included, beyond which
  // queue_write() waits.
  static constexpr std::size_t kMaxQueuedWrites = 8;
  // Inbound messages read before the Asio side asks for them, the one it waits for included.
  static constexpr std::size_t kReadAhead = 2;

  // Makes the call with `metadata` and `first` as its first message. Never fails here: a refused
  // call shows as the StreamClosed of the first read.
  static CqStream open(const PrepareCall& prepare, const Metadata& metadata, Out first) {
    Reads reads;
    auto call = std::make_shared<Call>(reads.sender());
    detail::CqCall::keep_until_finished(call);
    for (const auto& [key, value] : metadata) call->context.AddMetadata(key, value);
    // The metadata goes out with the first message; StartCall itself sends nothing (and its tag
    // is never delivered).
    call->context.set_initial_metadata_corked(true);
    {
      std::lock_guard lock{call->mutex};
      call->rw = prepare(&call->context, &call->queue);
      call->rw->StartCall(&call->start_tag);
      call->outbox.push_back(std::move(first));
      call->queued_count = 1;
      call->is_writing = true;
      call->rw->Write(detail::WriteWire<Out>::of(call->outbox.front()), &call->write_tag);
      call->is_reading = true;
      call->rw->Read(call->in.start(), &call->read_tag);
    }
    return CqStream{std::move(call), std::move(reads)};
  }

  CqStream(CqStream&& other) noexcept = default;
  CqStream& operator=(CqStream&&) = delete;
  CqStream(const CqStream&) = delete;
  ~CqStream() {
    if (call_) call_->cancel();
  }

  // The next inbound message, or StreamClosed once the inbound side has ended (every later read
  // gives the same StreamClosed).
  asio::awaitable<Result<In, StreamClosed>> read() {
    Call& call = *call_;
    // Reads are mostly started by the call's thread as the one before completes; one is started
    // here only when none is in flight and none waits to be taken.
    bool start = false;
    bool is_over = false;
    {
      std::lock_guard lock{call.mutex};
      if (call.unread == 0 && !call.is_reading) {
        is_over = call.is_closed_locked();
        call.is_reading = start = !is_over;
      }
    }
    if (is_over) co_return co_await closed();
    if (start) call.rw->Read(call.in.start(), &call.read_tag);
    // A read already handed over is taken without a pass through the executor.
    std::optional<std::optional<In>> item;
    auto received = co_await reads_.recv();
    if (received) item.emplace(std::move(*received));
    if (item) {
      std::lock_guard lock{call.mutex};
      --call.unread;
    }
    if (item && item->has_value()) co_return std::move(**item);
    co_return co_await closed();
  }

  // Writes `message` after those queued before it and returns once it has been written. False:
  // the call is broken or finished and the message was not sent; read() reports why.
  asio::awaitable<bool> write(Out message) {
    const std::optional<std::uint64_t> position = co_await enqueue(std::move(message));
    if (!position) co_return false;
    Call& call = *call_;
    const std::uint64_t ticket = *position;
    co_return co_await sync::wait_until<bool>(
        call.mutex, call.write_waiters, [&call, ticket]() -> std::optional<bool> {
          if (call.written_count >= ticket) return true;
          if (call.has_write_failed || (call.is_finishing && !call.is_writing)) return false;
          return std::nullopt;
        });
  }

  // Queues `message` and returns once it is queued, waiting only while kMaxQueuedWrites are. False
  // as for write(); a later failure of a queued write shows in the next write and in read().
  asio::awaitable<bool> queue_write(Out message) {
    const std::optional<std::uint64_t> position = co_await enqueue(std::move(message));
    co_return position.has_value();
  }

  // queue_write() without the wait.
  QueueAttempt try_queue_write(Out& message) {
    const std::optional<Position> queued = try_enqueue(message);
    if (!queued) return QueueAttempt::full;
    return queued->has_value() ? QueueAttempt::queued : QueueAttempt::closed;
  }

  // From now on every inbound message, and then std::nullopt for the inbound side's end, is handed
  // to `sink` on the call's thread as it arrives, those read ahead first (from here); read() is
  // not used again but to take the StreamClosed once the end has been handed over. `sink` must not
  // block and is called in order, one at a time. The consumer calls taken() for each message (and
  // for the end) as it takes it, which lets the next reads start: at most kReadAhead are handed
  // over and not yet taken.
  void deliver_reads_to(std::function<void(std::optional<In>)> sink) {
    Call& call = *call_;
    std::lock_guard lock{call.mutex};
    // Under the mutex: the call's thread hands a read to reads_ only with the mutex held.
    for (auto ready = reads_.try_recv(); ready; ready = reads_.try_recv()) sink(std::move(*ready));
    call.sink = std::move(sink);
  }

  // A message handed to the sink has been taken; starts the next read when none is in flight and
  // none waits to be taken, as read() does.
  void taken() {
    Call& call = *call_;
    bool start = false;
    {
      std::lock_guard lock{call.mutex};
      --call.unread;
      if (call.unread == 0 && !call.is_reading && !call.is_closed_locked()) start = call.is_reading = true;
    }
    if (start) call.rw->Read(call.in.start(), &call.read_tag);
  }

  // Cancels the call unless its inbound side has already ended, and waits for its final status.
  asio::awaitable<GrpcStatus> finish() {
    call_->cancel();
    co_return co_await final_status();
  }

 private:
  // What queuing a message came to: its position in the call's outbound order, none when the
  // call is broken or closed (nothing queued); no outcome while the queue is full.
  using Position = std::optional<std::uint64_t>;

  using Reads = sync::Mailbox<std::optional<In>>;

  struct Call final : detail::CqCall {
    explicit Call(typename Reads::Sender read_sender) : reads{std::move(read_sender)} {}

    // Queues `message` when there is room. A write that must start now is started here, or, when
    // `wake` is given, left to the call's thread: *wake says the caller must hand the call to
    // the poller (start_write_soon) once the mutex is let go.
    std::optional<Position> try_enqueue_locked(Out& message, bool* wake = nullptr) {
      if (has_write_failed || is_closed_locked()) return std::optional<Position>{std::in_place};
      if (outbox.size() >= kMaxQueuedWrites) return std::nullopt;
      outbox.push_back(std::move(message));
      if (!is_writing) {
        if (wake == nullptr) {
          is_writing = true;
          rw->Write(detail::WriteWire<Out>::of(outbox.front()), &write_tag);
        } else if (!is_wake_pending) {
          is_wake_pending = *wake = true;
        }
      }
      return std::optional<Position>{std::in_place, ++queued_count};
    }

    void on_read(bool ok) override {
      // Handed over once the lock is let go, so that the woken side does not wait for it; the
      // next read starts here while fewer than kReadAhead wait to be taken.
      std::optional<In> arrived;
      bool start = false;
      bool to_sink = false;
      {
        std::lock_guard lock{mutex};
        is_reading = false;
        ++unread;
        if (ok) {
          arrived.emplace(in.take());
          start = unread < kReadAhead && !is_closed_locked();
          is_reading = start;
          // A call cancelled while this read was in flight is finished now that it is idle.
          finish_if_idle_locked();
        } else {
          read_ended_locked();
        }
        // Handed to reads under the mutex, so that deliver_reads_to() moves it to the sink; a
        // sink, once set, is never changed and is called without the mutex.
        to_sink = static_cast<bool>(sink);
        if (!to_sink) (void)reads.push(std::move(arrived));
      }
      if (to_sink) sink(std::move(arrived));
      if (start) rw->Read(in.start(), &read_tag);
    }

    bool next_write_locked(bool ok) override {
      outbox.pop_front();
      if (!ok) outbox.clear();
      next_out = outbox.empty() ? nullptr : &outbox.front();
      return next_out != nullptr;
    }

    bool first_write_locked() override {
      next_out = outbox.empty() ? nullptr : &outbox.front();
      return next_out != nullptr;
    }

    void start_next_write() override { rw->Write(detail::WriteWire<Out>::of(*next_out), &write_tag); }

    void start_finish_locked() override { rw->Finish(&status, &finish_tag); }

    std::unique_ptr<ReaderWriter> rw;
    detail::ReadSlot<In> in;  // the message of the one outstanding read
    // The front is being written while is_writing; deque insertions leave it in place.
    std::deque<Out> outbox;
    const Out* next_out = nullptr;  // the front, to be written by start_next_write()
    typename Reads::Sender reads;  // reads handed over, at most kReadAhead
    std::function<void(std::optional<In>)> sink;  // set once by deliver_reads_to()
  };

  CqStream(std::shared_ptr<Call> call, Reads reads) : call_{std::move(call)}, reads_{std::move(reads)} {}

  asio::awaitable<Position> enqueue(Out message) {
    Call& call = *call_;
    // While there is room the message is queued at once, without a pass through the executor;
    // a cancelled caller goes the waiting way, which reports the cancellation.
    const auto cancellation = co_await asio::this_coro::cancellation_state;
    if (cancellation.cancelled() == asio::cancellation_type::none) {
      if (std::optional<Position> queued = try_enqueue(message)) co_return *queued;
    }
    co_return co_await sync::wait_until<Position>(
        call.mutex, call.write_waiters, [&]() { return call.try_enqueue_locked(message); });
  }

  // Queues `message` when there is room, a write that must start now left to the call's thread;
  // no outcome (message untouched) while the queue is full.
  std::optional<Position> try_enqueue(Out& message) {
    Call& call = *call_;
    std::optional<Position> queued;
    bool wake = false;
    {
      std::lock_guard lock{call.mutex};
      queued = call.try_enqueue_locked(message, &wake);
    }
    // The call is not finished before the poller's thread has started the write.
    if (wake) call.poller->start_write_soon(call_);
    return queued;
  }

  asio::awaitable<Result<In, StreamClosed>> closed() { return final_status_.closed<In>(call_->done); }
  asio::awaitable<GrpcStatus> final_status() { return final_status_.get(call_->done); }

  std::shared_ptr<Call> call_;
  Reads reads_;  // the Asio side's end of the reads the call's thread hands over
  detail::FinalStatus final_status_;
};

}  // namespace vuru::core::control
