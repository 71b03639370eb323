#pragma once
// WorkStream: the WebSocketWorkStream call of one worker session, on gRPC's completion-queue API
// with a thread of its own that polls the call's queue. The relay reads and writes it like a
// control::BidiStream:
//
//   auto stream = WorkStream::open(stub, metadata, std::move(registration));
//   auto message = co_await stream.read();        // In, or StreamClosed with the final status
//   bool sent = co_await stream.write(next);      // false: the call is broken, read() says why
//   bool queued = co_await stream.queue_write(m); // returns once m is queued, not written
//   co_await stream.finish();                     // cancels unless ended; the final status
//
// Why not the callback API: every event of a callback call is run by one of gRPC's shared
// callback threads, several of which wake for each one. Here each event wakes the call's own
// thread once, which hands a read to the Asio side and starts the next queued write itself.
//
// The first outbound message is written, and the first read started, as the call is made, so the
// peer always receives that message first. At most one read and one write are outstanding; the
// outbound queue holds at most kMaxQueuedWrites messages.
//
// Thread safety: use a WorkStream from one strand. read() and write() may be awaited at the same
// time by two coroutines of that strand; a read whose wait is cancelled loses nothing (the next
// read picks up the one in flight), a write whose wait is cancelled stays queued. Await finish()
// before dropping a stream; a dropped one is cancelled, and its thread ends with the call.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <optional>

#include "agent_tunnel.grpc.pb.h"

#include "core/common/result.hpp"
#include "core/control/grpc_stream.hpp"
#include "core/error/platform_errors.hpp"

namespace vuru::core::tunnel_ws {

namespace net = boost::asio;

class WorkStream {
 public:
  using Out = ::vexlin::vuru::v1::ClientWebSocketMessage;
  using In = ::vexlin::vuru::v1::ServerWebSocketMessage;

  static constexpr std::size_t kMaxQueuedWrites = 8;

  // Makes the call with `metadata` and `first` as its first message. Never fails here: a refused
  // call shows as the StreamClosed of the first read.
  static WorkStream open(::vexlin::vuru::v1::AgentTunnelService::Stub& stub, const control::Metadata& metadata,
                         Out first);

  WorkStream(WorkStream&& other) noexcept = default;
  WorkStream& operator=(WorkStream&&) = delete;
  WorkStream(const WorkStream&) = delete;
  ~WorkStream();

  // The next inbound message, or StreamClosed once the inbound side has ended (every later read
  // gives the same StreamClosed).
  net::awaitable<Result<In, control::StreamClosed>> read();
  // Writes `message` after those queued before it and returns once it has been written. False:
  // the call is broken or finished and the message was not sent; read() reports why.
  net::awaitable<bool> write(Out message);
  // Queues `message` and returns once it is queued, waiting only while kMaxQueuedWrites are. False
  // as for write(); a later failure of a queued write shows in the next write and in read().
  net::awaitable<bool> queue_write(Out message);
  // Cancels the call unless its inbound side has already ended, and waits for its final status.
  net::awaitable<GrpcStatus> finish();

  struct Call;

 private:
  explicit WorkStream(std::shared_ptr<Call> call) : call_{std::move(call)} {}

  net::awaitable<std::optional<std::uint64_t>> enqueue(Out message);
  net::awaitable<Result<In, control::StreamClosed>> closed();
  net::awaitable<GrpcStatus> final_status();

  std::shared_ptr<Call> call_;
  bool read_pending_ = true;  // the first read starts with the call
  std::optional<GrpcStatus> final_status_;
};

}  // namespace vuru::core::tunnel_ws
