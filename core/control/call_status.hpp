#pragma once
// BidiStream<Out, In>: one client-side bidirectional gRPC call of the callback API, bridged onto
// Asio, so that code above it reads
//
//   auto stream = BidiStream<Out, In>::open(start, metadata, std::move(first));
//   auto message = co_await stream.read();        // In, or StreamClosed with the final status
//   bool sent = co_await stream.write(next);      // false: the call is broken, read() says why
//   bool queued = co_await stream.queue_write(m); // returns once m is queued, not written
//
// The reactor (private) owns the call's ClientContext, its read buffer and the queue of outbound
// messages. Its reactions only hand the event to the Asio side through lossless queues
// (core/sync/bounded_queue.hpp) and start the next read and the next queued write themselves;
// none of them blocks. At most one read and one write are outstanding, and at most
// kReadAhead messages wait for read() before reading pauses. A write that completes with nobody
// waiting for it wakes nobody: queue_write() costs the Asio side no hand-over from a gRPC thread,
// and read() starts a read only after reading had paused.
//
// Lifetime: a hold keeps the call from completing while the Asio side may still start operations.
// It is released when the inbound side has ended, when finish() is awaited, or when the stream is
// dropped (which cancels the call). OnDone then delivers the final status; the reactor keeps
// itself alive until then, so dropping a BidiStream never waits. Await finish() before dropping a
// stream: the reactor's context may hold the last reference to the channel, and destroying a
// channel on a gRPC callback thread is not safe. A dropped, unfinished stream is released on that
// thread.
//
// The first outbound message is written, and the first read started, before the call is made, so
// the peer always receives that message first.
//
// Thread safety: use a BidiStream from one strand (or a single-threaded io_context). read() and
// write() may be awaited at the same time by two coroutines of that strand. A read whose wait is
// cancelled (a lost `||`) loses nothing: the next call picks up the read still in flight. A write
// whose wait is cancelled stays queued and is written in its turn.

#include <grpcpp/client_context.h>
#include <grpcpp/support/client_callback.h>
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
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/platform_errors.hpp"
#include "core/common/result.hpp"
#include "core/sync/bounded_queue.hpp"
#include "core/sync/detail/wait_list.hpp"

namespace vuru::core::control {

namespace asio = boost::asio;

// The end of a stream's inbound side, with the call's final status: code 0 when the server ended
// the stream cleanly, the error status otherwise (a refused or failed call, a cancelled one).
struct StreamClosed {
  GrpcStatus status;
  bool is_clean() const noexcept { return status.code == 0; }
};

using Metadata = std::vector<std::pair<std::string, std::string>>;

// Our copy of a gRPC status: its code and message.
GrpcStatus to_grpc_status(const grpc::Status& status);

// Whether `value` can be sent as the value of a text metadata entry (printable ASCII, 0x20-0x7E).
bool is_valid_metadata_value(std::string_view value) noexcept;

namespace detail {

// A stream's final status: taken once from the call's `done` queue, then kept for every later ask.
class FinalStatus {
 public:
  asio::awaitable<GrpcStatus> get(const sync::BoundedQueue<GrpcStatus>& done);

  // The inbound side's end, with the final status. Kept apart from the co_return: GCC 12 destroys a
  // co_await inside a braced initialiser twice.
  template <class In>
  asio::awaitable<Result<In, StreamClosed>> closed(const sync::BoundedQueue<GrpcStatus>& done) {
    GrpcStatus status = co_await get(done);
    co_return StreamClosed{std::move(status)};
  }

 private:
  std::optional<GrpcStatus> status_;
};

}  // namespace detail

template <class Out, class In>
class BidiStream {
  class Reactor;

 public:
  // Binds `reactor` to a new call on `context`, e.g. stub->async()->ControlStream(context, reactor).
  using StartCall = std::function<void(grpc::ClientContext*, grpc::ClientBidiReactor<Out, In>*)>;

  // Messages queued and not yet written, the one being written included, beyond which
  // queue_write() waits.
  static constexpr std::size_t kMaxQueuedWrites = 8;
  // Messages read ahead of read(), beyond which reading waits for read() to take one.
  static constexpr std::size_t kReadAhead = 2;

  // Opens the call with `metadata` and `first` queued as its first message. Never fails here: a
  // refused call shows as the StreamClosed of the first read.
  static BidiStream open(const StartCall& start, const Metadata& metadata, Out first) {
    auto reactor = std::make_shared<Reactor>();
    reactor->self_ = reactor;
    for (const auto& [key, value] : metadata) reactor->context_.AddMetadata(key, value);
    start(&reactor->context_, reactor.get());
    reactor->outbox_.push_back(std::move(first));
    reactor->queued_count_ = 1;
    reactor->is_writing_ = true;
    reactor->StartWrite(&reactor->outbox_.front());
    reactor->StartRead(&reactor->in_);
    // Operations started from outside reactions need the call held open; see release_hold().
    reactor->AddHold();
    reactor->StartCall();
    return BidiStream{std::move(reactor)};
  }

  BidiStream(BidiStream&& other) noexcept = default;
  BidiStream& operator=(BidiStream&&) = delete;
  BidiStream(const BidiStream&) = delete;
  ~BidiStream() { cancel(); }

  // The next inbound message, or StreamClosed once the inbound side has ended (every later read
  // gives the same StreamClosed).
  asio::awaitable<Result<In, StreamClosed>> read() {
    Reactor& reactor = *reactor_;
    if (hold_released_ && reactor.reads_.size() == 0) co_return co_await closed();
    auto item = co_await reactor.reads_.recv();
    if (item && item->has_value()) {
      // Reading paused while the queue was full; it goes on now that there is room. The hold is
      // still there: it is only released on this strand.
      bool resumes = false;
      {
        std::lock_guard lock{reactor.read_mutex_};
        if (reactor.is_read_paused_ && !hold_released_) {
          reactor.is_read_paused_ = false;
          resumes = true;
        }
      }
      if (resumes) reactor.StartRead(&reactor.in_);
      co_return std::move(**item);
    }
    // A failed read means the call is over; only its final status is left to come.
    release_hold();
    co_return co_await closed();
  }

  // Writes `message` after the messages queued before it and returns once it has been written.
  // False when the call is broken or already finished: the message was not sent, and read()
  // reports why the call ended.
  asio::awaitable<bool> write(Out message) {
    const std::optional<std::uint64_t> position = co_await enqueue(std::move(message));
    if (!position) co_return false;
    Reactor& reactor = *reactor_;
    const std::uint64_t ticket = *position;
    co_return co_await sync::detail::wait_until<bool>(
        reactor.write_mutex_, reactor.write_waiters_, [&reactor, ticket]() -> std::optional<bool> {
          if (reactor.written_count_ >= ticket) return true;
          if (reactor.has_write_failed_) return false;
          return std::nullopt;
        });
  }

  // Queues `message` behind the messages not yet written and returns once it is queued, waiting
  // only while kMaxQueuedWrites are. False when the call is broken or already finished: nothing
  // was queued, and read() reports why the call ended. A failure of a queued write shows in the
  // next write or queue_write and in read().
  asio::awaitable<bool> queue_write(Out message) {
    const std::optional<std::uint64_t> position = co_await enqueue(std::move(message));
    co_return position.has_value();
  }

  // Cancels the call unless its inbound side has already ended, and waits for its final status.
  asio::awaitable<GrpcStatus> finish() {
    cancel();
    co_return co_await final_status();
  }

 private:
  class Reactor final : public grpc::ClientBidiReactor<Out, In> {
   public:
    // Room for the messages read ahead and the end of the inbound side: never full, as reading
    // pauses once kReadAhead messages wait.
    Reactor() : reads_{kReadAhead + 1}, done_{1} {}

    // Starts the next read from here unless kReadAhead messages wait; read() resumes reading
    // then. A reaction may start operations without a hold.
    void OnReadDone(bool ok) override {
      bool reads_on = false;
      {
        std::lock_guard lock{read_mutex_};
        (void)reads_.try_send(ok ? std::optional<In>{std::move(in_)} : std::nullopt);
        if (ok) {
          reads_on = reads_.size() < kReadAhead;
          is_read_paused_ = !reads_on;
        }
      }
      // Outside the lock: gRPC may run a reaction inline.
      if (reads_on) this->StartRead(&in_);
    }
    // Starts the next queued write from here: a reaction may start operations without a hold.
    void OnWriteDone(bool ok) override {
      const Out* next = nullptr;
      {
        std::lock_guard lock{write_mutex_};
        outbox_.pop_front();
        if (ok) {
          ++written_count_;
        } else {
          has_write_failed_ = true;
          outbox_.clear();
        }
        is_writing_ = !outbox_.empty();
        if (is_writing_) next = &outbox_.front();
        write_waiters_.wake_all();
      }
      // Outside the lock: gRPC may run a reaction inline.
      if (next) this->StartWrite(next);
    }
    void OnDone(const grpc::Status& status) override {
      // The self reference goes before the status is handed over: until the Asio side has the
      // status it holds the reactor too, so the reactor (and the channel its context may hold
      // last) is released on the Asio side, never on this gRPC thread. After the reset only
      // locals are touched.
      sync::BoundedQueue<GrpcStatus> done = done_;
      GrpcStatus final_status = to_grpc_status(status);
      self_.reset();
      (void)done.try_send(std::move(final_status));
    }

    grpc::ClientContext context_;
    In in_;  // the buffer of the one outstanding read
    sync::BoundedQueue<std::optional<In>> reads_;
    // Whether reading waits for read() to make room; guarded by read_mutex_, which also orders
    // the reactions' look at the queue's size against read()'s.
    std::mutex read_mutex_;
    bool is_read_paused_ = false;
    sync::BoundedQueue<GrpcStatus> done_;
    std::shared_ptr<Reactor> self_;  // set until OnDone

    // The outbound side, guarded by write_mutex_. The front of outbox_ is being written while
    // is_writing_; deque insertions leave it in place. Counts run over the call's whole life.
    std::mutex write_mutex_;
    std::deque<Out> outbox_;
    bool is_writing_ = false;
    bool has_write_failed_ = false;
    std::uint64_t queued_count_ = 0;
    std::uint64_t written_count_ = 0;
    sync::detail::WaitList write_waiters_;  // writes waiting for room or for their completion
  };

  explicit BidiStream(std::shared_ptr<Reactor> reactor) : reactor_{std::move(reactor)} {}

  // Queues `message`, waiting while the queue is full, and starts the write when none is in
  // flight. The message's position in the call's outbound order, or none when the call is broken
  // or its hold is released (nothing queued then).
  asio::awaitable<std::optional<std::uint64_t>> enqueue(Out message) {
    Reactor& reactor = *reactor_;
    bool starts_write = false;
    // While there is room the message is queued at once, without a pass through the executor;
    // a cancelled caller goes the waiting way, which reports the cancellation.
    const auto cancellation = co_await asio::this_coro::cancellation_state;
    if (cancellation.cancelled() == asio::cancellation_type::none) {
      std::optional<std::uint64_t> queued_at;
      {
        std::lock_guard lock{reactor.write_mutex_};
        if (reactor.has_write_failed_ || hold_released_) co_return std::nullopt;
        if (reactor.outbox_.size() < kMaxQueuedWrites) {
          reactor.outbox_.push_back(std::move(message));
          starts_write = !reactor.is_writing_;
          reactor.is_writing_ = true;
          queued_at = ++reactor.queued_count_;
        }
      }
      if (queued_at) {
        if (starts_write) reactor.StartWrite(&reactor.outbox_.front());
        co_return queued_at;
      }
    }
    auto position = co_await sync::detail::wait_until<std::optional<std::uint64_t>>(
        reactor.write_mutex_, reactor.write_waiters_,
        [&]() -> std::optional<std::optional<std::uint64_t>> {
          // The hold is read on this strand, like every change of it.
          using Position = std::optional<std::uint64_t>;
          if (reactor.has_write_failed_ || hold_released_) return std::optional<Position>{std::in_place};
          if (reactor.outbox_.size() >= kMaxQueuedWrites) return std::nullopt;
          reactor.outbox_.push_back(std::move(message));
          starts_write = !reactor.is_writing_;
          reactor.is_writing_ = true;
          return std::optional<Position>{std::in_place, ++reactor.queued_count_};
        });
    // No write was in flight, so nothing else touches the front until this write completes; the
    // hold is still there, as nothing ran on this strand since the check.
    if (starts_write) reactor.StartWrite(&reactor.outbox_.front());
    co_return position;
  }

  // After this no operation is started any more; OnDone follows once those in flight complete.
  void release_hold() {
    if (hold_released_) return;
    hold_released_ = true;
    reactor_->RemoveHold();
  }

  void cancel() {
    if (!reactor_ || hold_released_) return;
    reactor_->context_.TryCancel();
    release_hold();
  }

  asio::awaitable<Result<In, StreamClosed>> closed() { return final_status_.closed<In>(reactor_->done_); }
  asio::awaitable<GrpcStatus> final_status() { return final_status_.get(reactor_->done_); }

  std::shared_ptr<Reactor> reactor_;
  bool hold_released_ = false;
  detail::FinalStatus final_status_;
};

}  // namespace vuru::core::control
