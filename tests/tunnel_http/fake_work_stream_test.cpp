#include "tests/fake_service/fake_http_work.hpp"

#include <gtest/gtest.h>

#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "agent_tunnel.grpc.pb.h"
#include "tests/fake_service/fake_tunnel.hpp"

namespace vuru::test {
namespace {

std::unique_ptr<pb::AgentTunnelService::Stub> work_stub(const FakeTunnel& tunnel) {
  auto channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(tunnel.port()), grpc::InsecureChannelCredentials());
  return pb::AgentTunnelService::NewStub(channel);
}

pb::ClientHttpMessage registration(const std::string& worker_id) {
  pb::ClientHttpMessage message;
  message.mutable_worker_registration()->set_worker_id(worker_id);
  message.mutable_worker_registration()->set_protocol_version(2);
  return message;
}

using WorkStream = grpc::ClientReaderWriter<pb::ClientHttpMessage, pb::ServerHttpMessage>;

// A work stream registered as `worker_id`, its HttpWorkerRegistered read; null when that failed.
std::unique_ptr<WorkStream> registered_stream(pb::AgentTunnelService::Stub& stub, grpc::ClientContext& context,
                                              const std::string& worker_id) {
  auto stream = stub.HttpWorkStream(&context);
  pb::ServerHttpMessage in;
  if (!stream->Write(registration(worker_id)) || !stream->Read(&in) || !in.has_http_worker_registered()) return nullptr;
  return stream;
}

// Begins an exchange of a request with `request_id`; its end arrives in the returned future.
std::future<std::optional<pb::HttpResponse>> begin(FakeHttpWork& work, const std::string& request_id,
                                                   std::uint64_t* id = nullptr) {
  auto ended = std::make_shared<std::promise<std::optional<pb::HttpResponse>>>();
  auto outcome = ended->get_future();
  pb::HttpRequest request;
  request.set_request_id(request_id);
  const auto begun = work.begin_exchange(request, [ended](std::optional<pb::HttpResponse> r) { ended->set_value(std::move(r)); });
  if (id) *id = begun;
  return outcome;
}

// Every case holds for a tunnel that hosts every method and for one that hosts the work stream alone.
class FakeWorkStreamTest : public ::testing::TestWithParam<FakeTunnel::Services> {};

INSTANTIATE_TEST_SUITE_P(Services, FakeWorkStreamTest,
                         ::testing::Values(FakeTunnel::Services::all, FakeTunnel::Services::http_work_only),
                         [](const auto& services) {
                           return services.param == FakeTunnel::Services::all ? "All" : "HttpWorkOnly";
                         });

// Without a work server installed, a work stream is answered Unimplemented; once one is, the
// next stream registers and carries an exchange.
TEST_P(FakeWorkStreamTest, StreamsAreUnimplementedUntilAWorkServerIsInstalled) {
  FakeTunnel tunnel{FakeTunnel::Transport::plaintext, GetParam()};
  auto stub = work_stub(tunnel);
  {
    grpc::ClientContext context;
    auto stream = stub->HttpWorkStream(&context);
    pb::ServerHttpMessage in;
    EXPECT_FALSE(stream->Read(&in));
    EXPECT_EQ(stream->Finish().error_code(), grpc::StatusCode::UNIMPLEMENTED);
  }

  FakeHttpWork work;
  work.install(tunnel);
  grpc::ClientContext context;
  context.AddMetadata("authorization", "Bearer test");
  auto stream = stub->HttpWorkStream(&context);
  ASSERT_TRUE(stream->Write(registration("w-1")));
  pb::ServerHttpMessage in;
  ASSERT_TRUE(stream->Read(&in));
  ASSERT_TRUE(in.has_http_worker_registered());
  EXPECT_EQ(in.http_worker_registered().worker_id(), "w-1");

  // A worker on its own thread answers the one request it is sent.
  std::thread worker([&] {
    pb::ServerHttpMessage request;
    if (!stream->Read(&request) || !request.has_http_request()) return;
    pb::ClientHttpMessage answer;
    answer.mutable_http_response()->set_request_id(request.http_request().request_id());
    answer.mutable_http_response()->set_status_code(201);
    answer.mutable_http_response()->set_body("made");
    stream->Write(answer);
  });
  pb::HttpRequest request;
  request.set_request_id("r-1");
  const auto response = work.exchange(request);
  worker.join();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status_code(), 201);
  EXPECT_EQ(response->body(), "made");
  ASSERT_EQ(work.stream_count(), 1u);
  EXPECT_TRUE(work.stream(0).registered);
  context.TryCancel();
}

// The tunnel goes while a registered stream is open and carries an exchange: by the time it is
// gone, the exchange has ended without an answer and the stream's log says it ended.
TEST_P(FakeWorkStreamTest, ShuttingTheTunnelDownEndsOpenStreamsAndTheirExchanges) {
  auto tunnel = std::make_unique<FakeTunnel>(FakeTunnel::Transport::plaintext, GetParam());
  FakeHttpWork work;
  work.install(*tunnel);
  auto stub = work_stub(*tunnel);
  grpc::ClientContext context;
  auto stream = registered_stream(*stub, context, "w-1");
  ASSERT_TRUE(stream);

  auto outcome = begin(work, "r-1");
  pb::ServerHttpMessage in;
  ASSERT_TRUE(stream->Read(&in));  // the request, left unanswered
  ASSERT_TRUE(in.has_http_request());

  tunnel.reset();
  ASSERT_EQ(outcome.wait_for(std::chrono::seconds{0}), std::future_status::ready);
  EXPECT_FALSE(outcome.get());
  EXPECT_TRUE(work.stream(0).ended);
  EXPECT_EQ(work.live_registered(), 0u);
  EXPECT_FALSE(stream->Read(&in));
}

// An exchange abandoned while its stream carries it: the stream is told with HttpRequestCancelled
// (its request id and the reason), the exchange ends without an answer, and the stream takes the
// next exchange at once; the late answer to the abandoned request is dropped.
TEST_P(FakeWorkStreamTest, AbandoningACarriedExchangeCancelsItOnItsStream) {
  FakeTunnel tunnel{FakeTunnel::Transport::plaintext, GetParam()};
  FakeHttpWork work;
  work.install(tunnel);
  auto stub = work_stub(tunnel);
  grpc::ClientContext context;
  auto stream = registered_stream(*stub, context, "w-1");
  ASSERT_TRUE(stream);

  std::uint64_t id = 0;
  auto first_outcome = begin(work, "r-1", &id);
  pb::ServerHttpMessage in;
  ASSERT_TRUE(stream->Read(&in));
  ASSERT_TRUE(in.has_http_request());
  work.abandon_exchange(id, "CLIENT_WENT_AWAY");
  ASSERT_EQ(first_outcome.wait_for(std::chrono::seconds{0}), std::future_status::ready);
  EXPECT_FALSE(first_outcome.get());

  auto second_outcome = begin(work, "r-2");
  // The cancel comes first, then the next request.
  ASSERT_TRUE(stream->Read(&in));
  ASSERT_TRUE(in.has_http_request_cancelled());
  EXPECT_EQ(in.http_request_cancelled().request_id(), "r-1");
  EXPECT_EQ(in.http_request_cancelled().reason(), "CLIENT_WENT_AWAY");
  ASSERT_TRUE(stream->Read(&in));
  ASSERT_TRUE(in.has_http_request());
  EXPECT_EQ(in.http_request().request_id(), "r-2");
  for (const char* request_id : {"r-1", "r-2"}) {
    pb::ClientHttpMessage answer;
    answer.mutable_http_response()->set_request_id(request_id);
    answer.mutable_http_response()->set_status_code(200);
    answer.mutable_http_response()->set_body(std::string("for ") + request_id);
    ASSERT_TRUE(stream->Write(answer));
  }
  ASSERT_EQ(second_outcome.wait_for(std::chrono::seconds{20}), std::future_status::ready);
  const auto answer = second_outcome.get();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body(), "for r-2");
  context.TryCancel();
}

// A tunnel that hosts the work stream alone answers the other methods Unimplemented, and goes
// while one of them is open, while its work stream still serves.
TEST(FakeWorkOnlyTunnelTest, OtherMethodsAreUnimplemented) {
  FakeTunnel tunnel{FakeTunnel::Transport::plaintext, FakeTunnel::Services::http_work_only};
  FakeHttpWork work;
  work.install(tunnel);
  auto stub = work_stub(tunnel);
  {
    grpc::ClientContext context;
    auto stream = stub->ControlStream(&context);
    pb::ServerControlMessage in;
    EXPECT_FALSE(stream->Read(&in));
    EXPECT_EQ(stream->Finish().error_code(), grpc::StatusCode::UNIMPLEMENTED);
  }
  {
    grpc::ClientContext context;
    auto stream = stub->WebSocketWorkStream(&context);
    pb::ServerWebSocketMessage in;
    EXPECT_FALSE(stream->Read(&in));
    EXPECT_EQ(stream->Finish().error_code(), grpc::StatusCode::UNIMPLEMENTED);
  }
  EXPECT_EQ(tunnel.stream_count(), 0u);

  grpc::ClientContext context;
  auto stream = stub->HttpWorkStream(&context);
  ASSERT_TRUE(stream->Write(registration("w-1")));
  pb::ServerHttpMessage in;
  ASSERT_TRUE(stream->Read(&in));
  EXPECT_TRUE(in.has_http_worker_registered());
  context.TryCancel();
}

}  // namespace
}  // namespace vuru::test
