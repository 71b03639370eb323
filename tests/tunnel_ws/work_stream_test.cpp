/*
 * Tests control::CqStream, as used for WebSocket work, against a fake tunnel service on the
 * loopback interface. A test opens a stream with a registration message, reads the service's
 * answer, writes frames and finishes the call, all in coroutines run by a ClientLoop. The fake
 * service logs the messages and metadata it receives, so what the client saw can be compared with
 * what arrived.
 */
#include "agent_tunnel.grpc.pb.h"
#include "core/control/cq_stream.hpp"

#include <grpcpp/channel.h>
#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "tests/control/control_test_support.hpp"
#include "tests/fake_service/fake_websocket_work.hpp"

namespace vuru::core::tunnel_ws {
namespace {

namespace asio = boost::asio;
namespace pb = ::vexlin::vuru::v1;
using WorkStream = control::CqStream<pb::ClientWebSocketMessage, pb::ServerWebSocketMessage>;
using test::ClientLoop;
using test::FakeTunnel;
using test::FakeWebSocketWork;

// The fake service is installed with this token; a call that carries another one ends with code
// 16.
constexpr std::string_view kToken = "work-stream-token";

pb::ClientWebSocketMessage registration(const std::string& worker_id) {
  pb::ClientWebSocketMessage message;
  message.mutable_worker_registration()->set_worker_id(worker_id);
  message.mutable_worker_registration()->set_protocol_version(2);
  return message;
}

pb::ClientWebSocketMessage text_frame(const std::string& payload) {
  pb::ClientWebSocketMessage message;
  auto* frame = message.mutable_client_websocket_frame();
  frame->set_websocket_id("w-1");
  frame->set_frame_type(pb::FRAME_TYPE_TEXT);
  frame->set_payload(payload);
  return message;
}

struct WorkStreamTest : ::testing::Test {
  WorkStreamTest() {
    work.install(tunnel, std::string(kToken));
    pb::WebSocketWorkerRegistered registered;
    registered.set_open_timeout_seconds(10);
    work.set_registration(registered);
    auto channel = test::loopback_environment(tunnel.endpoint()).grpc_channel();
    EXPECT_TRUE(channel);
    stub = pb::AgentTunnelService::NewStub(channel->channel);
  }

  WorkStream open(std::string_view token) {
    // In gRPC, PrepareAsync only creates the call and leaves starting it to its user. The callback
    // captures this, so it may run only while the fixture is alive.
    return WorkStream::open(
        [this](grpc::ClientContext* call, grpc::CompletionQueue* queue) {
          return stub->PrepareAsyncWebSocketWorkStream(call, queue);
        },
        {{"authorization", "Bearer " + std::string(token)}}, registration("worker-1"));
  }

  // Members are destroyed in reverse order: the loop and the stub go before the fake work, and the
  // tunnel it was installed into goes last.
  FakeTunnel tunnel;
  FakeWebSocketWork work;
  std::unique_ptr<pb::AgentTunnelService::Stub> stub;
  ClientLoop loop;
};

TEST_F(WorkStreamTest, TheFirstMessageLeadsWritesKeepTheirOrderAndFinishCancelsTheCall) {
  struct Seen {
    std::string registered_worker;
    bool written = false;
    bool queued = false;
  };
  // Declared outside the coroutine because three separate runs of the loop use it: the exchange,
  // the finish and the final reset.
  std::optional<WorkStream> stream;
  // The closure is a temporary that lives until the end of this statement, after run has returned
  // the result, so its captured references stay valid across each co_await.
  const Seen seen = loop.run([&]() -> asio::awaitable<Seen> {
    stream.emplace(open(kToken));
    Seen out;
    auto first = co_await stream->read();
    if (first && first->has_websocket_worker_registered()) {
      out.registered_worker = first->websocket_worker_registered().worker_id();
    }
    // The two frames go out through different calls, one queued and one written, and the service
    // must still receive "one" before "two".
    out.queued = co_await stream->queue_write(text_frame("one"));
    out.written = co_await stream->write(text_frame("two"));
    co_return out;
  }());
  EXPECT_EQ(seen.registered_worker, "worker-1");
  EXPECT_TRUE(seen.queued);
  EXPECT_TRUE(seen.written);
  // Written means handed to the transport: the service reads both before the call is cancelled.
  ASSERT_TRUE(work.wait_for([](const auto& logs) { return !logs.empty() && logs[0].received.size() >= 3; }));
  const GrpcStatus status = loop.run(stream->finish());
  // Code 1 is gRPC's CANCELLED. The service has not ended the stream at this point, so finish has
  // to end it from the client's side.
  EXPECT_EQ(status.code, 1) << "an unfinished call ends cancelled";

  const auto log = work.stream(0);
  // The registration given to open counts as a message of its own: one registration plus two
  // frames makes three.
  ASSERT_EQ(log.received.size(), 3u);
  EXPECT_TRUE(log.received[0].has_worker_registration());
  ASSERT_EQ(log.frames().size(), 2u);
  EXPECT_EQ(log.frames()[0].payload(), "one");
  EXPECT_EQ(log.frames()[1].payload(), "two");
  const auto& metadata = log.metadata;
  EXPECT_NE(std::find(metadata.begin(), metadata.end(),
                      std::pair<std::string, std::string>{"authorization", "Bearer work-stream-token"}),
            metadata.end());
  loop.run([&]() -> asio::awaitable<void> {
    stream.reset();  // dropped on the loop, where it was used
    co_return;
  }());
}

TEST_F(WorkStreamTest, AnEndedCallReadsItsStatusEveryTimeAndRefusesWrites) {
  struct Case {
    const char* name;
    std::string_view token;
    grpc::Status server_end;  // how the service ends a registered stream
    int code;
  };
  // The codes are gRPC's UNAUTHENTICATED (16), OK (0) and UNAVAILABLE (14). In the "refused" row
  // the first read already fails, so its server_end is never used.
  const Case cases[] = {
      {"refused", "wrong-token", grpc::Status::OK, 16},
      {"ended cleanly", kToken, grpc::Status::OK, 0},
      {"failed", kToken, grpc::Status(grpc::StatusCode::UNAVAILABLE, "going away"), 14},
  };
  std::size_t streams = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Counts the refused call as stream 0, so the two accepted calls are finished as streams 1 and
    // 2.
    const std::size_t index = streams++;
    struct Seen {
      std::optional<GrpcStatus> first_end;
      std::optional<GrpcStatus> second_end;
      // Both flags start as true, so the checks below pass only if the writes really returned
      // false.
      bool written = true;
      bool queued = true;
      GrpcStatus finished;
    };
    const Seen seen = loop.run([&]() -> asio::awaitable<Seen> {
      WorkStream stream = open(c.token);
      Seen out;
      auto first = co_await stream.read();
      if (first) {
        // Registered: the service ends the stream now.
        work.finish(index, c.server_end);
        first = co_await stream.read();
      }
      // By now first holds the read that met the end of the call: the opening read if the token
      // was refused, otherwise the one after the service finished the stream.
      if (!first) out.first_end = first.error().status;
      // Reading past the end must give the same status and message again, not a new error.
      auto again = co_await stream.read();
      if (!again) out.second_end = again.error().status;
      out.written = co_await stream.write(text_frame("late"));
      out.queued = co_await stream.queue_write(text_frame("later"));
      // The call is already over here, so finish returns its stored status and not the CANCELLED
      // seen when it has to end a running call.
      out.finished = co_await stream.finish();
      co_return out;
    }());
    // An empty value would mean that a read delivered a message where the end was due.
    ASSERT_TRUE(seen.first_end);
    EXPECT_EQ(seen.first_end->code, c.code);
    ASSERT_TRUE(seen.second_end);
    EXPECT_EQ(seen.second_end->code, c.code);
    EXPECT_EQ(seen.second_end->message, seen.first_end->message);
    EXPECT_FALSE(seen.written);
    EXPECT_FALSE(seen.queued);
    EXPECT_EQ(seen.finished.code, c.code) << "finish keeps the status the call ended with";
  }
}

}  // namespace
}  // namespace vuru::core::tunnel_ws
