// CqStream against a small loopback gRPC server: a call refused before it reads anything, a
// call finished while its writes wait for room, and calls sharing the polling thread. Every wait
// returns, the final status is the call's, and the polling thread ends with the last call.

#include <gtest/gtest.h>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent_tunnel.grpc.pb.h"
#include "core/control/cq_stream.hpp"

namespace vuru::core::control {
namespace {

namespace pb = ::vexlin::vuru::v1;
using CallStream = CqStream<pb::ClientHttpMessage, pb::ServerHttpMessage>;
using namespace std::chrono_literals;

constexpr auto kCqTestBound = 20s;

pb::ClientHttpMessage cq_client_message(std::size_t size) {
  pb::ClientHttpMessage message;
  message.mutable_http_response()->set_body(std::string(size, 'x'));
  return message;
}

// Refuses every call at once, or answers the first message (naming the worker after its body) and
// then reads nothing more until the call is cancelled.
class HoldingWorkService final : public pb::AgentTunnelService::Service {
 public:
  explicit HoldingWorkService(bool refuses) : refuses_{refuses} {}

  grpc::Status HttpWorkStream(grpc::ServerContext* context,
                              grpc::ServerReaderWriter<pb::ServerHttpMessage, pb::ClientHttpMessage>* stream) override {
    if (refuses_) return grpc::Status{grpc::StatusCode::UNAUTHENTICATED, "no such token"};
    pb::ClientHttpMessage first;
    if (!stream->Read(&first)) return grpc::Status::OK;
    pb::ServerHttpMessage reply;
    reply.mutable_http_worker_registered()->set_worker_id(first.http_response().body());
    stream->Write(reply);
    while (!context->IsCancelled()) std::this_thread::sleep_for(5ms);
    return grpc::Status::OK;
  }

 private:
  const bool refuses_;
};

class CqStreamTest : public ::testing::Test {
 protected:
  void start(bool refuses) {
    service_ = std::make_unique<HoldingWorkService>(refuses);
    grpc::ServerBuilder builder;
    int port = 0;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    // The receive window stays small, so that unread messages hold the client's writes back.
    builder.AddChannelArgument(GRPC_ARG_HTTP2_BDP_PROBE, 0);
    builder.RegisterService(service_.get());
    server_ = builder.BuildAndStart();
    ASSERT_NE(server_, nullptr);
    auto channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials());
    stub_ = pb::AgentTunnelService::NewStub(channel);
  }

  void TearDown() override {
    if (server_) server_->Shutdown(std::chrono::system_clock::now() + 5s);
  }

  CallStream open_call(pb::ClientHttpMessage first = cq_client_message(16)) {
    return CallStream::open(
        [this](grpc::ClientContext* context, grpc::CompletionQueue* queue) {
          return stub_->PrepareAsyncHttpWorkStream(context, queue);
        },
        {}, std::move(first));
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    auto future = boost::asio::co_spawn(io_, std::move(task), boost::asio::use_future);
    io_.restart();
    while (future.wait_for(0s) != std::future_status::ready) {
      if (io_.run_one_for(kCqTestBound) == 0) break;
    }
    if (future.wait_for(0s) != std::future_status::ready) {
      ADD_FAILURE() << "the stream task did not finish";
      std::abort();  // its frame still refers to the test's locals
    }
    return future.get();
  }

  // Whether every call thread has ended within the bound.
  static bool call_threads_end() {
    const auto until = std::chrono::steady_clock::now() + kCqTestBound;
    while (live_call_threads() != 0) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  boost::asio::io_context io_;
  std::unique_ptr<HoldingWorkService> service_;
  std::unique_ptr<grpc::Server> server_;
  std::unique_ptr<pb::AgentTunnelService::Stub> stub_;
};

TEST_F(CqStreamTest, ACallRefusedBeforeItReadsEndsWithTheRefusalAndTakesItsThread) {
  start(true);
  struct Seen {
    std::optional<GrpcStatus> end;
    bool queued = true;
    bool written = true;
    GrpcStatus finished;
  };
  const Seen seen = run([&]() -> boost::asio::awaitable<Seen> {
    auto stream = open_call();
    Seen out;
    auto first = co_await stream.read();
    if (!first) out.end = first.error().status;
    out.queued = co_await stream.queue_write(cq_client_message(16));
    out.written = co_await stream.write(cq_client_message(16));
    out.finished = co_await stream.finish();
    co_return out;
  }());
  ASSERT_TRUE(seen.end);
  EXPECT_EQ(seen.end->code, 16);
  EXPECT_EQ(seen.end->message, "no such token");
  EXPECT_FALSE(seen.queued);
  EXPECT_FALSE(seen.written);
  EXPECT_EQ(seen.finished.code, 16);
  EXPECT_TRUE(call_threads_end());
}

TEST_F(CqStreamTest, FinishWhileWritesWaitForRoomReleasesEveryWaitAndTheThread) {
  start(false);
  constexpr std::size_t kBig = 1 << 20;
  std::optional<bool> waiting_write;
  const GrpcStatus finished = run([&]() -> boost::asio::awaitable<GrpcStatus> {
    auto stream = open_call();
    auto registered = co_await stream.read();
    EXPECT_TRUE(registered && registered->has_http_worker_registered());
    // The service reads no more: the first of these is held back by flow control, the rest fill
    // the queue, and one more waits for room.
    for (std::size_t i = 0; i < CallStream::kMaxQueuedWrites; ++i) {
      const bool queued = co_await stream.queue_write(cq_client_message(kBig));
      EXPECT_TRUE(queued) << i;
    }
    boost::asio::co_spawn(io_, stream.queue_write(cq_client_message(kBig)),
                          [&](std::exception_ptr, bool queued) { waiting_write = queued; });
    co_await boost::asio::post(io_, boost::asio::use_awaitable);
    co_await boost::asio::post(io_, boost::asio::use_awaitable);
    EXPECT_FALSE(waiting_write) << "the queue had room";
    GrpcStatus status = co_await stream.finish();
    // The waiting write sees the end before the stream is dropped.
    while (!waiting_write) co_await boost::asio::post(io_, boost::asio::use_awaitable);
    co_return status;
  }());
  EXPECT_EQ(finished.code, 1) << "an unfinished call ends cancelled";
  ASSERT_TRUE(waiting_write);
  EXPECT_FALSE(*waiting_write);
  EXPECT_TRUE(call_threads_end());
}

TEST_F(CqStreamTest, CallsRunningTogetherShareOneThreadThatEndsWithTheLastAndComesBackForTheNext) {
  start(false);
  constexpr std::size_t kCalls = 4;
  struct Seen {
    std::vector<std::string> registered;
    std::size_t threads_while_open = 0;
  };
  auto named = [](const std::string& name) {
    pb::ClientHttpMessage message;
    message.mutable_http_response()->set_body(name);
    return message;
  };
  const Seen seen = run([&]() -> boost::asio::awaitable<Seen> {
    std::vector<CallStream> streams;
    for (std::size_t i = 0; i < kCalls; ++i) streams.push_back(open_call(named("call-" + std::to_string(i))));
    Seen out;
    for (auto& stream : streams) {
      auto first = co_await stream.read();
      out.registered.push_back(first ? first->http_worker_registered().worker_id() : "closed");
    }
    out.threads_while_open = live_call_threads();
    for (auto& stream : streams) (void)co_await stream.finish();
    co_return out;
  }());
  EXPECT_EQ(seen.registered, (std::vector<std::string>{"call-0", "call-1", "call-2", "call-3"}));
  EXPECT_EQ(seen.threads_while_open, 1u);
  EXPECT_TRUE(call_threads_end());

  // A call made after the shared thread has ended gets one again.
  const std::string again = run([&]() -> boost::asio::awaitable<std::string> {
    auto stream = open_call(named("again"));
    auto first = co_await stream.read();
    (void)co_await stream.finish();
    co_return first ? first->http_worker_registered().worker_id() : "closed";
  }());
  EXPECT_EQ(again, "again");
  EXPECT_TRUE(call_threads_end());
}

}  // namespace
}  // namespace vuru::core::control
