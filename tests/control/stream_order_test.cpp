// CqStream against a small loopback gRPC server: reading ahead pauses while the reader lags
// and resumes without losing or reordering a message, and queued writes keep their order whether
// they find room at once or wait for it.

#include <gtest/gtest.h>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "agent_tunnel.grpc.pb.h"
#include "core/control/cq_stream.hpp"

namespace vuru::core::control {
namespace {

namespace pb = ::vexlin::vuru::v1;
using Stream = CqStream<pb::ClientHttpMessage, pb::ServerHttpMessage>;
using namespace std::chrono_literals;

constexpr auto kStreamTestBound = 20s;

std::string message_name(std::size_t index) { return "m" + std::to_string(index); }

pb::ClientHttpMessage named_client_message(std::size_t index) {
  pb::ClientHttpMessage message;
  message.mutable_worker_registration()->set_worker_id(message_name(index));
  return message;
}

// Reads `expected_reads` client messages, writes `burst` numbered requests, then one request
// naming every client message it read, in order, and ends the call cleanly.
class ScriptedWorkService final : public pb::AgentTunnelService::Service {
 public:
  ScriptedWorkService(std::size_t expected_reads, std::size_t burst) : expected_reads_{expected_reads}, burst_{burst} {}

  std::future<void> burst_written() { return burst_written_.get_future(); }

  grpc::Status HttpWorkStream(grpc::ServerContext*,
                              grpc::ServerReaderWriter<pb::ServerHttpMessage, pb::ClientHttpMessage>* stream) override {
    std::string names;
    pb::ClientHttpMessage in;
    for (std::size_t i = 0; i < expected_reads_ && stream->Read(&in); ++i) {
      names += in.worker_registration().worker_id() + ",";
    }
    for (std::size_t i = 0; i < burst_; ++i) {
      pb::ServerHttpMessage out;
      out.mutable_http_request()->set_request_id(message_name(i));
      if (!stream->Write(out)) return grpc::Status{grpc::StatusCode::ABORTED, "write failed"};
    }
    burst_written_.set_value();
    pb::ServerHttpMessage summary;
    summary.mutable_http_request()->set_request_id(names);
    stream->Write(summary);
    return grpc::Status::OK;
  }

 private:
  const std::size_t expected_reads_;
  const std::size_t burst_;
  std::promise<void> burst_written_;
};

class StreamOrderTest : public ::testing::Test {
 protected:
  void start(std::size_t expected_reads, std::size_t burst) {
    service_ = std::make_unique<ScriptedWorkService>(expected_reads, burst);
    grpc::ServerBuilder builder;
    int port = 0;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(service_.get());
    server_ = builder.BuildAndStart();
    ASSERT_NE(server_, nullptr);
    channel_ = grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials());
    stub_ = pb::AgentTunnelService::NewStub(channel_);
  }

  void TearDown() override {
    if (server_) server_->Shutdown(std::chrono::system_clock::now() + 5s);
  }

  Stream open_stream() {
    return Stream::open(
        [this](grpc::ClientContext* context, grpc::CompletionQueue* queue) {
          return stub_->PrepareAsyncHttpWorkStream(context, queue);
        },
        {}, named_client_message(0));
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    auto future = boost::asio::co_spawn(io_, std::move(task), boost::asio::use_future);
    io_.restart();
    while (future.wait_for(0s) != std::future_status::ready) {
      if (io_.run_one_for(kStreamTestBound) == 0) break;
    }
    if (future.wait_for(0s) != std::future_status::ready) {
      ADD_FAILURE() << "the stream task did not finish";
      std::abort();  // its frame still refers to the test's locals
    }
    return future.get();
  }

  boost::asio::io_context io_;
  std::unique_ptr<ScriptedWorkService> service_;
  std::unique_ptr<grpc::Server> server_;
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<pb::AgentTunnelService::Stub> stub_;
};

TEST_F(StreamOrderTest, ALaggingReaderGetsEveryMessageInOrderAndThenTheCleanEnd) {
  constexpr std::size_t kBurst = 40;
  start(1, kBurst);
  auto written = service_->burst_written();
  std::vector<std::string> received;
  bool is_clean_end = false;
  run([&]() -> boost::asio::awaitable<void> {
    auto stream = open_stream();
    // Nothing is read until the whole burst has left the server: reading ahead has long paused.
    EXPECT_EQ(written.wait_for(kStreamTestBound), std::future_status::ready);
    for (;;) {
      auto message = co_await stream.read();
      if (!message) {
        is_clean_end = message.error().is_clean();
        break;
      }
      received.push_back(message->http_request().request_id());
    }
    (void)co_await stream.finish();
  }());
  ASSERT_EQ(received.size(), kBurst + 1);
  for (std::size_t i = 0; i < kBurst; ++i) EXPECT_EQ(received[i], message_name(i));
  EXPECT_EQ(received.back(), "m0,");
  EXPECT_TRUE(is_clean_end);
}

TEST_F(StreamOrderTest, QueuedAndWrittenMessagesLeaveInTheOrderTheyWereGiven) {
  // More than the queue holds, so later messages wait for room while earlier ones are written.
  constexpr std::size_t kMessages = 3 * Stream::kMaxQueuedWrites + 1;
  start(kMessages, 0);
  std::string expected;
  for (std::size_t i = 0; i < kMessages; ++i) expected += message_name(i) + ",";
  const std::string summary = run([&]() -> boost::asio::awaitable<std::string> {
    auto stream = open_stream();
    for (std::size_t i = 1; i < kMessages; ++i) {
      // Every third message waits until written; the others only until queued.
      const bool sent = i % 3 == 0 ? co_await stream.write(named_client_message(i))
                                   : co_await stream.queue_write(named_client_message(i));
      EXPECT_TRUE(sent) << i;
    }
    auto message = co_await stream.read();
    std::string names = message ? message->http_request().request_id() : std::string{};
    (void)co_await stream.finish();
    co_return names;
  }());
  EXPECT_EQ(summary, expected);
}

}  // namespace
}  // namespace vuru::core::control
