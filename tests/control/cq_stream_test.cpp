// CqStream against a small loopback gRPC server: a call refused before it reads anything, a
// call finished while its writes wait for room, calls sharing the polling thread, reads handed to
// a sink, reads held on arenas of their own and writes queued from several threads at once. Every wait returns, the final status is
// the call's, and the polling thread ends with the last call.

#include <gtest/gtest.h>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent_tunnel.grpc.pb.h"
#include "core/control/cq_stream.hpp"
#include "core/sync/mailbox.hpp"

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

pb::ServerHttpMessage numbered(std::size_t n) {
  pb::ServerHttpMessage message;
  message.mutable_http_request()->set_request_id(std::to_string(n));
  return message;
}

// Sends as many messages as the first one's body says, as fast as it can, then ends the call
// with DATA_LOSS; or, as an echo, answers every message with one numbered after its body until
// the client is done.
class BusyWorkService final : public pb::AgentTunnelService::Service {
 public:
  grpc::Status HttpWorkStream(grpc::ServerContext*,
                              grpc::ServerReaderWriter<pb::ServerHttpMessage, pb::ClientHttpMessage>* stream) override {
    pb::ClientHttpMessage first;
    if (!stream->Read(&first)) return grpc::Status::OK;
    if (first.http_response().body() == "echo") {
      for (pb::ClientHttpMessage next; stream->Read(&next);) {
        if (!stream->Write(numbered(std::stoul(next.http_response().body())))) break;
      }
      return grpc::Status::OK;
    }
    const std::size_t count = std::stoul(first.http_response().body());
    for (std::size_t i = 0; i < count; ++i) {
      if (!stream->Write(numbered(i))) break;
    }
    return grpc::Status{grpc::StatusCode::DATA_LOSS, "burst over"};
  }
};

pb::ClientHttpMessage with_body(std::string body) {
  pb::ClientHttpMessage message;
  message.mutable_http_response()->set_body(std::move(body));
  return message;
}

class CqStreamTest : public ::testing::Test {
 protected:
  void start(bool refuses) { start_service(std::make_unique<HoldingWorkService>(refuses)); }

  void start_service(std::unique_ptr<pb::AgentTunnelService::Service> service) {
    service_ = std::move(service);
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
  std::unique_ptr<pb::AgentTunnelService::Service> service_;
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

// Reads handed to a sink: the one read ahead before the switch comes first, every later one
// follows in order, never more than kReadAhead wait untaken however slow the consumer is, and
// the end comes last, after which read() gives the call's final status.
TEST_F(CqStreamTest, ReadsHandedToASinkArriveInOrderWithinTheReadAheadAndEndWithTheStatus) {
  start_service(std::make_unique<BusyWorkService>());
  constexpr std::size_t kMessages = 200;
  struct Seen {
    std::vector<std::string> ids;
    std::size_t most_untaken = 0;
    std::optional<GrpcStatus> end;
  };
  const Seen seen = run([&]() -> boost::asio::awaitable<Seen> {
    auto stream = open_call(with_body(std::to_string(kMessages)));
    Seen out;
    auto first = co_await stream.read();
    if (first) out.ids.push_back(first->http_request().request_id());
    sync::Mailbox<std::optional<pb::ServerHttpMessage>> inbox;
    std::atomic<std::size_t> untaken{0};
    std::atomic<std::size_t> most{0};
    stream.deliver_reads_to([&, sender = inbox.sender()](std::optional<pb::ServerHttpMessage> read) {
      const std::size_t now = ++untaken;
      std::size_t seen_most = most.load();
      while (now > seen_most && !most.compare_exchange_weak(seen_most, now)) {
      }
      (void)sender.push(std::move(read));
    });
    for (;;) {
      auto next = co_await inbox.recv();
      if (!next) break;
      // A slow consumer: the call's thread gets every chance to read further ahead.
      for (int i = 0; i < 3; ++i) co_await boost::asio::post(io_, boost::asio::use_awaitable);
      --untaken;
      stream.taken();
      if (!*next) break;
      out.ids.push_back((*next)->http_request().request_id());
    }
    auto end = co_await stream.read();
    if (!end) out.end = end.error().status;
    out.most_untaken = most.load();
    (void)co_await stream.finish();
    co_return out;
  }());
  ASSERT_EQ(seen.ids.size(), kMessages);
  for (std::size_t i = 0; i < kMessages; ++i) ASSERT_EQ(seen.ids[i], std::to_string(i));
  EXPECT_LE(seen.most_untaken, CallStream::kReadAhead);
  ASSERT_TRUE(seen.end);
  EXPECT_EQ(seen.end->code, 15);
  EXPECT_EQ(seen.end->message, "burst over");
  EXPECT_TRUE(call_threads_end());
}

// Reads into ArenaMessage: each message comes on an arena of its own and stays whole, held,
// while the reads after it go on.
TEST_F(CqStreamTest, ArenaHeldReadsKeepEachMessageOnItsOwnArena) {
  start_service(std::make_unique<BusyWorkService>());
  using ArenaStream = CqStream<pb::ClientHttpMessage, ArenaMessage<pb::ServerHttpMessage>>;
  constexpr std::size_t kMessages = 50;
  struct Seen {
    std::vector<std::string> ids;
    std::set<const google::protobuf::Arena*> arenas;
    int left_behind = 0;
  };
  const Seen seen = run([&]() -> boost::asio::awaitable<Seen> {
    auto stream = ArenaStream::open(
        [this](grpc::ClientContext* context, grpc::CompletionQueue* queue) {
          return stub_->PrepareAsyncHttpWorkStream(context, queue);
        },
        {}, with_body(std::to_string(kMessages)));
    std::vector<ArenaMessage<pb::ServerHttpMessage>> held;
    Seen out;
    for (;;) {
      auto read = co_await stream.read();
      if (!read) break;
      held.push_back(std::move(*read));
      if (read->get() != nullptr) ++out.left_behind;  // a moved-from one holds nothing
    }
    (void)co_await stream.finish();
    for (const auto& message : held) {
      out.ids.push_back(message->http_request().request_id());
      out.arenas.insert(message->GetArena());
    }
    co_return out;
  }());
  ASSERT_EQ(seen.ids.size(), kMessages);
  for (std::size_t i = 0; i < kMessages; ++i) ASSERT_EQ(seen.ids[i], std::to_string(i));
  EXPECT_EQ(seen.arenas.size(), kMessages);
  EXPECT_EQ(seen.arenas.count(nullptr), 0u);
  EXPECT_EQ(seen.left_behind, 0);
  EXPECT_TRUE(call_threads_end());
}

// Writes of ArenaMessage: each queued message lives on its own arena, which the caller lets go of
// as soon as it is queued; the service receives every one whole and in order, past the queue's
// limit, so the queue holds the messages themselves and not the caller's.
TEST_F(CqStreamTest, ArenaWritesAreSentWholeAfterTheCallerLetsGo) {
  start_service(std::make_unique<BusyWorkService>());
  using ArenaOut = ArenaMessage<pb::ClientHttpMessage>;
  using ArenaStream = CqStream<ArenaOut, pb::ServerHttpMessage>;
  constexpr std::size_t kMessages = 3 * ArenaStream::kMaxQueuedWrites;
  const auto arena_body = [](std::string body) {
    ArenaOut message = ArenaOut::make();
    pb::HttpResponse& response = *message->mutable_http_response();
    response.set_body(std::move(body));
    // Headers built on the arena too, as a reply's are.
    for (int h = 0; h < 4; ++h) response.add_headers()->set_name("x-" + std::to_string(h));
    return message;
  };
  const std::vector<std::string> echoes = run([&]() -> boost::asio::awaitable<std::vector<std::string>> {
    auto stream = ArenaStream::open(
        [this](grpc::ClientContext* context, grpc::CompletionQueue* queue) {
          return stub_->PrepareAsyncHttpWorkStream(context, queue);
        },
        {}, arena_body("echo"));
    for (std::size_t i = 0; i < kMessages; ++i) {
      if (!co_await stream.queue_write(arena_body(std::to_string(i)))) break;
    }
    std::vector<std::string> out;
    while (out.size() < kMessages) {
      auto next = co_await stream.read();
      if (!next) break;
      out.push_back(next->http_request().request_id());
    }
    (void)co_await stream.finish();
    co_return out;
  }());
  ASSERT_EQ(echoes.size(), kMessages);
  for (std::size_t i = 0; i < kMessages; ++i) ASSERT_EQ(echoes[i], std::to_string(i));
  EXPECT_TRUE(call_threads_end());
}

// Calls on strands of a four-thread pool queue their writes at the same time, some while the
// polling thread is busy with the others and some while it sleeps: every message is written,
// once and in order, and each call's echoes come back complete.
TEST_F(CqStreamTest, WritesQueuedFromSeveralThreadsAtOnceAreAllWrittenInOrder) {
  start_service(std::make_unique<BusyWorkService>());
  constexpr std::size_t kCalls = 6;
  constexpr std::size_t kMessages = 300;
  boost::asio::thread_pool pool{4};
  std::vector<std::future<std::vector<std::string>>> calls;
  for (std::size_t c = 0; c < kCalls; ++c) {
    calls.push_back(boost::asio::co_spawn(
        boost::asio::make_strand(pool),
        [this]() -> boost::asio::awaitable<std::vector<std::string>> {
          auto stream = open_call(with_body("echo"));
          for (std::size_t i = 0; i < kMessages; ++i) {
            // Every other one waits for its write: the queue runs empty and fills again.
            pb::ClientHttpMessage message = with_body(std::to_string(i));
            bool sent = false;
            if (i % 2 == 0) {
              sent = co_await stream.write(std::move(message));
            } else {
              sent = co_await stream.queue_write(std::move(message));
            }
            if (!sent) break;
          }
          std::vector<std::string> echoes;
          while (echoes.size() < kMessages) {
            auto next = co_await stream.read();
            if (!next) break;
            echoes.push_back(next->http_request().request_id());
          }
          (void)co_await stream.finish();
          co_return echoes;
        },
        boost::asio::use_future));
  }
  for (auto& call : calls) {
    ASSERT_EQ(call.wait_for(kCqTestBound), std::future_status::ready);
    const std::vector<std::string> echoes = call.get();
    ASSERT_EQ(echoes.size(), kMessages);
    for (std::size_t i = 0; i < kMessages; ++i) ASSERT_EQ(echoes[i], std::to_string(i));
  }
  pool.join();
  EXPECT_TRUE(call_threads_end());
}

}  // namespace
}  // namespace vuru::core::control
