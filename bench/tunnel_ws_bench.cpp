// WebSocket tunnel against a direct connection, in one run: the round-trip time of a 100-byte
// echo and the rate of 64 KiB echoes, each through a WebSocket worker (service side: a loopback
// gRPC server written here) and straight to the same local echo server; and the same exchanges
// with the service alone, answered at once by a trivial worker on the stream (no agent): the
// ceiling the tunnel figure cannot exceed. The service drives the exchanges from its own gRPC
// callbacks, re-sending one prepared message; the agent runs on an io thread of its own, as in
// the product. Printed and reported as counters, with the tunnelled/direct ratios.
#include <benchmark/benchmark.h>

#include "agent_tunnel.grpc.pb.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/support/channel_arguments.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "core/tunnel_ws/worker_manager.hpp"
#include "tests/fake_service/local_ws_echo.hpp"
#include "tests/project_tree/tree_fixture.hpp"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace pb = ::vexlin::vuru::v1;
namespace core = vuru::core;
namespace fixture = vuru::core::project_tree::test;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
constexpr std::size_t kMessageLimit = 20 * 1024 * 1024;
constexpr int kRoundTrips = 2000;
constexpr int kLargeMessages = 400;
constexpr std::size_t kLargeBytes = 64 * 1024;
constexpr auto kReplyBound = std::chrono::seconds{30};

// The service side of one WebSocketWorkStream: registers the worker, hands other messages to the
// bench thread, and runs echo exchanges: it writes one prepared frame, and again on each frame
// that comes back, until the exchange's count is reached.
class ServiceStream final : public grpc::ServerBidiReactor<pb::ClientWebSocketMessage, pb::ServerWebSocketMessage> {
 public:
  ServiceStream() { StartRead(&in_); }

  void OnReadDone(bool ok) override {
    std::lock_guard lock{mutex_};
    if (!ok) {
      ended_ = true;
      changed_.notify_all();
      Finish(grpc::Status::OK);
      return;
    }
    if (in_.has_worker_registration()) {
      pb::ServerWebSocketMessage reply;
      auto* r = reply.mutable_websocket_worker_registered();
      r->set_worker_id(in_.worker_registration().worker_id());
      r->set_open_timeout_seconds(10);
      r->set_idle_timeout_seconds(300);
      r->set_max_frame_size(1024 * 1024);
      r->set_max_buffer_size(4 * 1024 * 1024);
      send_locked(std::move(reply));
      registered_ = true;
      changed_.notify_all();
    } else if (echoes_left_ > 0 && in_.has_client_websocket_frame()) {
      if (--echoes_left_ > 0) {
        write_locked(echo_);
      } else {
        changed_.notify_all();
      }
    } else {
      received_.push_back(std::move(in_));
      changed_.notify_all();
    }
    StartRead(&in_);
  }
  void OnWriteDone(bool ok) override {
    std::lock_guard lock{mutex_};
    writing_ = false;
    if (ok && !queue_.empty()) next_locked();
  }
  void OnDone() override {
    // The stream is forgotten by the bench before its server shuts down.
    delete this;
  }

  void wait_registered() {
    std::unique_lock lock{mutex_};
    if (!changed_.wait_for(lock, kReplyBound, [&] { return registered_ || ended_; }) || !registered_) {
      throw std::runtime_error("the worker did not register");
    }
  }
  void send(pb::ServerWebSocketMessage message) {
    std::lock_guard lock{mutex_};
    send_locked(std::move(message));
  }
  // The next message that is not an echo, within the bound.
  pb::ClientWebSocketMessage next() {
    std::unique_lock lock{mutex_};
    if (!changed_.wait_for(lock, kReplyBound, [&] { return !received_.empty() || ended_; }) || received_.empty()) {
      throw std::runtime_error("the work stream ended");
    }
    pb::ClientWebSocketMessage message = std::move(received_.front());
    received_.pop_front();
    return message;
  }
  // `count` echoes of `frame`, one after the other; seconds taken.
  double echo(const pb::ServerWebSocketMessage& frame, int count) {
    std::unique_lock lock{mutex_};
    echo_ = &frame;
    echoes_left_ = count;
    const auto start = Clock::now();
    write_locked(echo_);
    if (!changed_.wait_for(lock, kReplyBound, [&] { return echoes_left_ == 0 || ended_; }) || echoes_left_ != 0) {
      throw std::runtime_error("the echoes did not come back");
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

 private:
  void send_locked(pb::ServerWebSocketMessage message) {
    owned_.push_back(std::move(message));  // a deque keeps its elements in place
    write_locked(&owned_.back());
  }
  void write_locked(const pb::ServerWebSocketMessage* message) {
    queue_.push_back(message);
    if (!writing_) next_locked();
  }
  void next_locked() {
    writing_ = true;
    const pb::ServerWebSocketMessage* message = queue_.front();
    queue_.pop_front();
    StartWrite(message);
  }

  pb::ClientWebSocketMessage in_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<pb::ServerWebSocketMessage> owned_;
  std::deque<const pb::ServerWebSocketMessage*> queue_;
  std::deque<pb::ClientWebSocketMessage> received_;
  const pb::ServerWebSocketMessage* echo_ = nullptr;
  int echoes_left_ = 0;
  bool writing_ = false;
  bool registered_ = false;
  bool ended_ = false;
};

class Service final : public pb::AgentTunnelService::CallbackService {
 public:
  grpc::ServerBidiReactor<pb::ClientWebSocketMessage, pb::ServerWebSocketMessage>* WebSocketWorkStream(
      grpc::CallbackServerContext*) override {
    auto* stream = new ServiceStream;
    std::lock_guard lock{mutex_};
    current_ = stream;
    changed_.notify_all();
    return stream;
  }
  ServiceStream& wait_stream() {
    std::unique_lock lock{mutex_};
    if (!changed_.wait_for(lock, kReplyBound, [&] { return current_ != nullptr; })) {
      throw std::runtime_error("no work stream");
    }
    return *current_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  ServiceStream* current_ = nullptr;
};

// A loopback gRPC server for one Service.
struct ServiceServer {
  ServiceServer() {
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.SetMaxReceiveMessageSize(static_cast<int>(kMessageLimit));
    builder.SetMaxSendMessageSize(static_cast<int>(kMessageLimit));
    builder.RegisterService(&service);
    server = builder.BuildAndStart();
  }
  std::shared_ptr<grpc::Channel> channel() const {
    grpc::ChannelArguments args;
    args.SetMaxReceiveMessageSize(static_cast<int>(kMessageLimit));
    args.SetMaxSendMessageSize(static_cast<int>(kMessageLimit));
    return grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials(), args);
  }

  Service service;
  int port = 0;
  std::unique_ptr<grpc::Server> server;
};

// A worker that answers every frame at once with the same payload, on the gRPC callback threads:
// what the service alone can carry.
class InstantWorker final : public grpc::ClientBidiReactor<pb::ClientWebSocketMessage, pb::ServerWebSocketMessage> {
 public:
  explicit InstantWorker(const std::shared_ptr<grpc::Channel>& channel)
      : stub_{pb::AgentTunnelService::NewStub(channel)} {
    context_.AddMetadata("authorization", "Bearer bench");
    stub_->async()->WebSocketWorkStream(&context_, this);
    out_.mutable_worker_registration()->set_worker_id("instant");
    out_.mutable_worker_registration()->set_protocol_version(2);
    StartWrite(&out_);
    StartRead(&in_);
    StartCall();
  }
  ~InstantWorker() override {
    context_.TryCancel();
    std::unique_lock lock{mutex_};
    done_.wait(lock, [&] { return is_done_; });
  }

  void OnReadDone(bool ok) override {
    if (!ok) return;
    if (in_.has_server_websocket_frame()) {
      std::lock_guard lock{mutex_};
      auto* frame = next_.mutable_client_websocket_frame();
      pb::ServerWebSocketFrame& received = *in_.mutable_server_websocket_frame();
      frame->set_websocket_id(received.websocket_id());
      frame->set_frame_type(received.frame_type());
      frame->set_payload(std::move(*received.mutable_payload()));
      is_ready_ = true;
      if (!is_writing_) write_ready_locked();
    }
    StartRead(&in_);
  }
  void OnWriteDone(bool ok) override {
    std::lock_guard lock{mutex_};
    is_writing_ = false;
    if (ok && is_ready_) write_ready_locked();
  }
  void OnDone(const grpc::Status&) override {
    std::lock_guard lock{mutex_};
    is_done_ = true;
    done_.notify_all();
  }

 private:
  void write_ready_locked() {
    std::swap(out_, next_);
    next_.Clear();
    is_ready_ = false;
    is_writing_ = true;
    StartWrite(&out_);
  }

  std::unique_ptr<pb::AgentTunnelService::Stub> stub_;
  grpc::ClientContext context_;
  pb::ClientWebSocketMessage out_;
  pb::ClientWebSocketMessage next_;
  pb::ServerWebSocketMessage in_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool is_writing_ = true;  // the registration
  bool is_ready_ = false;
  bool is_done_ = false;
};

class Session final : public core::control::SessionAccess {
 public:
  net::awaitable<core::CoreResult<std::string>> access_token() override { co_return std::string("bench-token"); }
  net::awaitable<std::optional<core::control::SessionIdentity>> session_snapshot() override { co_return std::nullopt; }
  net::awaitable<core::CoreResult<void>> clear_session() override { co_return core::CoreResult<void>{}; }
};

pb::ServerWebSocketMessage frame(const std::string& websocket_id, std::string payload) {
  pb::ServerWebSocketMessage m;
  auto* f = m.mutable_server_websocket_frame();
  f->set_websocket_id(websocket_id);
  f->set_frame_type(pb::FRAME_TYPE_BINARY);
  f->set_payload(std::move(payload));
  return m;
}

pb::ServerWebSocketMessage open_message(const std::string& websocket_id) {
  pb::ServerWebSocketMessage open;
  auto* o = open.mutable_websocket_open();
  o->set_websocket_id(websocket_id);
  o->set_request_id("0190a0b0-0000-7000-8000-00000000bec2");
  o->set_project_id(fixture::alpha().to_string());
  o->set_domain_id(fixture::domain_a1().to_string());
  o->set_activation_generation(7);
  o->set_config_revision(5);
  o->set_path_and_query("/");
  o->set_public_path_and_query("/");
  o->set_public_scheme("ws");
  o->set_public_host("alpha.vuru.example");
  o->set_source_ip("127.0.0.1");
  o->set_server_received_at_ms(1);
  o->set_server_dispatched_at_ms(1);
  return open;
}

void BM_WebSocketTunnelVsDirect(benchmark::State& state) {
  vuru::test::LocalWsEcho echo;
  const std::string websocket_id = "0190a0b0-0000-7000-8000-00000000bec1";

  // The service alone.
  ServiceServer bare;
  std::optional<InstantWorker> instant{std::in_place, bare.channel()};
  ServiceStream& bare_stream = bare.service.wait_stream();
  bare_stream.wait_registered();

  // The service with the agent's worker pool, on one io thread.
  ServiceServer tunnelled;
  core::api::GrpcChannel channel{tunnelled.channel(), kMessageLimit};
  auto cache = std::make_shared<core::project_tree::ProjectTreeCache>();
  auto tree = fixture::valid_tree(5);
  tree.projects[0].device_config->target_port = echo.port();
  (void)core::project_tree::store_fetched_tree(*cache, tree);
  auto manager = core::tunnel_ws::WebSocketWorkerManager::create(
                     1, std::make_shared<Session>(), channel, cache, std::make_shared<core::tunnel_ws::WebSocketInspector>())
                     .value();
  net::io_context io;
  auto guard = net::make_work_guard(io);
  std::thread io_thread{[&io] { io.run(); }};
  core::control::ConnectionWatch::Sender connection{core::control::ControlConnectionContext{"bench", "s", "d", 5}};
  core::sync::CancellationToken token;
  auto run = net::co_spawn(io, manager->run(connection.subscribe(), token), net::use_future);

  ServiceStream& stream = tunnelled.service.wait_stream();
  stream.wait_registered();
  stream.send(open_message(websocket_id));
  if (!stream.next().has_websocket_opened()) {
    state.SkipWithError("the tunnel did not open");
    return;
  }

  net::io_context client_io;
  websocket::stream<tcp::socket> direct{client_io};
  direct.next_layer().connect(tcp::endpoint{net::ip::make_address("127.0.0.1"), echo.port()});
  direct.next_layer().set_option(tcp::no_delay(true));
  direct.handshake("127.0.0.1", "/");
  direct.binary(true);
  direct.read_message_max(kMessageLimit);
  beast::flat_buffer direct_buffer;
  const auto direct_echoes = [&](const std::string& payload, int count) {
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
      direct.write(net::buffer(payload));
      direct_buffer.clear();
      direct.read(direct_buffer);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
  };

  const std::string small(100, 's');
  const std::string large(kLargeBytes, 'l');
  const pb::ServerWebSocketMessage small_frame = frame(websocket_id, small);
  const pb::ServerWebSocketMessage large_frame = frame(websocket_id, large);
  // Warm every path.
  (void)stream.echo(small_frame, 100);
  (void)bare_stream.echo(small_frame, 100);
  (void)direct_echoes(small, 100);

  double tunnel_rtt = 0, direct_rtt = 0, bare_rtt = 0, tunnel_rate = 0, direct_rate = 0, bare_rate = 0;
  for (auto _ : state) {
    tunnel_rtt = stream.echo(small_frame, kRoundTrips) / kRoundTrips;
    direct_rtt = direct_echoes(small, kRoundTrips) / kRoundTrips;
    bare_rtt = bare_stream.echo(small_frame, kRoundTrips) / kRoundTrips;
    tunnel_rate = kLargeMessages / stream.echo(large_frame, kLargeMessages);
    direct_rate = kLargeMessages / direct_echoes(large, kLargeMessages);
    bare_rate = kLargeMessages / bare_stream.echo(large_frame, kLargeMessages);
  }
  std::printf("100-byte echo round trip  direct %.1f us | tunnelled %.1f us | ratio %.2f | fake alone %.1f us, "
              "%.1fx the tunnel\n",
              direct_rtt * 1e6, tunnel_rtt * 1e6, tunnel_rtt / direct_rtt, bare_rtt * 1e6, tunnel_rtt / bare_rtt);
  std::printf("64 KiB echoes             direct %.0f/s | tunnelled %.0f/s | ratio %.2f | fake alone %.0f/s, "
              "%.1fx the tunnel\n",
              direct_rate, tunnel_rate, tunnel_rate / direct_rate, bare_rate, bare_rate / tunnel_rate);
  state.counters["rtt100_tunnel_us"] = tunnel_rtt * 1e6;
  state.counters["rtt100_direct_us"] = direct_rtt * 1e6;
  state.counters["rtt100_fake_us"] = bare_rtt * 1e6;
  state.counters["rtt100_ratio"] = tunnel_rtt / direct_rtt;
  state.counters["msg64k_tunnel_per_s"] = tunnel_rate;
  state.counters["msg64k_direct_per_s"] = direct_rate;
  state.counters["msg64k_fake_per_s"] = bare_rate;
  state.counters["msg64k_ratio"] = tunnel_rate / direct_rate;

  token.cancel();
  run.wait_for(std::chrono::seconds{20});
  guard.reset();
  io.stop();
  io_thread.join();
  instant.reset();
  tunnelled.server->Shutdown();
  bare.server->Shutdown();
}

BENCHMARK(BM_WebSocketTunnelVsDirect)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
