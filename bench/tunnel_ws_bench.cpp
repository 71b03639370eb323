// WebSocket tunnel against a direct connection, in one run: the round-trip time of a 100-byte
// echo and the rate of 64 KiB echoes, each through a WebSocket worker (service side: a loopback
// gRPC server written here) and straight to the same local echo server. Reported as counters,
// with the tunnelled/direct ratios.
#include <benchmark/benchmark.h>

#include "agent_tunnel.grpc.pb.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/support/channel_arguments.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "core/sync/bounded_queue.hpp"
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
constexpr auto as_tuple = net::as_tuple(net::use_awaitable);
constexpr std::size_t kMessageLimit = 20 * 1024 * 1024;
constexpr int kRoundTrips = 2000;
constexpr int kLargeMessages = 400;
constexpr std::size_t kLargeBytes = 64 * 1024;

// The service side of one WebSocketWorkStream: registers the worker, then exchanges messages
// with the bench thread.
class ServiceStream final : public grpc::ServerBidiReactor<pb::ClientWebSocketMessage, pb::ServerWebSocketMessage> {
 public:
  explicit ServiceStream(core::sync::BoundedQueue<pb::ClientWebSocketMessage> inbox) : inbox_{std::move(inbox)} {
    StartRead(&in_);
  }
  void OnReadDone(bool ok) override {
    if (!ok) {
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
      send(reply);
    }
    (void)inbox_.try_send(in_);
    StartRead(&in_);
  }
  void send(const pb::ServerWebSocketMessage& message) {
    std::lock_guard lock{mutex_};
    queue_.push_back(message);
    if (!writing_) next_locked();
  }
  void OnWriteDone(bool ok) override {
    std::lock_guard lock{mutex_};
    writing_ = false;
    queue_.pop_front();
    if (ok && !queue_.empty()) next_locked();
  }
  void OnDone() override {
    inbox_.close();
    delete this;
  }

 private:
  void next_locked() {
    writing_ = true;
    out_ = queue_.front();
    StartWrite(&out_);
  }
  core::sync::BoundedQueue<pb::ClientWebSocketMessage> inbox_;
  pb::ClientWebSocketMessage in_;
  pb::ServerWebSocketMessage out_;
  std::mutex mutex_;
  std::deque<pb::ServerWebSocketMessage> queue_;
  bool writing_ = false;
};

class Service final : public pb::AgentTunnelService::CallbackService {
 public:
  grpc::ServerBidiReactor<pb::ClientWebSocketMessage, pb::ServerWebSocketMessage>* WebSocketWorkStream(
      grpc::CallbackServerContext*) override {
    auto* stream = new ServiceStream(inbox);
    {
      std::lock_guard lock{mutex};
      current = stream;
    }
    return stream;
  }
  core::sync::BoundedQueue<pb::ClientWebSocketMessage> inbox{1 << 16};
  std::mutex mutex;
  ServiceStream* current = nullptr;
};

class Session final : public core::control::SessionAccess {
 public:
  net::awaitable<core::CoreResult<std::string>> access_token() override { co_return std::string("bench-token"); }
  net::awaitable<std::optional<core::control::SessionIdentity>> session_snapshot() override { co_return std::nullopt; }
  net::awaitable<core::CoreResult<void>> clear_session() override { co_return core::CoreResult<void>{}; }
};

// Blocks the bench thread until the next message from the worker (bounded by the queue's close).
pb::ClientWebSocketMessage next_from_worker(net::io_context& io, Service& service) {
  auto future = net::co_spawn(
      io,
      [&service]() -> net::awaitable<std::optional<pb::ClientWebSocketMessage>> {
        auto item = co_await service.inbox.recv();
        if (!item) co_return std::nullopt;
        co_return std::move(*item);
      },
      net::use_future);
  auto item = future.get();
  if (!item) throw std::runtime_error("the work stream ended");
  return std::move(*item);
}

pb::ServerWebSocketMessage frame(const std::string& websocket_id, const std::string& payload) {
  pb::ServerWebSocketMessage m;
  auto* f = m.mutable_server_websocket_frame();
  f->set_websocket_id(websocket_id);
  f->set_frame_type(pb::FRAME_TYPE_BINARY);
  f->set_payload(payload);
  return m;
}

void BM_WebSocketTunnelVsDirect(benchmark::State& state) {
  vuru::test::LocalWsEcho echo;
  Service service;
  grpc::ServerBuilder builder;
  int grpc_port = 0;
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &grpc_port);
  builder.SetMaxReceiveMessageSize(static_cast<int>(kMessageLimit));
  builder.SetMaxSendMessageSize(static_cast<int>(kMessageLimit));
  builder.RegisterService(&service);
  auto server = builder.BuildAndStart();

  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(static_cast<int>(kMessageLimit));
  args.SetMaxSendMessageSize(static_cast<int>(kMessageLimit));
  core::api::GrpcChannel channel{
      grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(grpc_port), grpc::InsecureChannelCredentials(), args),
      kMessageLimit};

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
  core::control::ConnectionWatch::Sender connection{
      core::control::ControlConnectionContext{"bench", "s", "d", 5}};
  core::sync::CancellationToken token;
  auto run = net::co_spawn(io, manager->run(connection.subscribe(), token), net::use_future);

  // Registration, then one tunnel.
  while (!next_from_worker(io, service).has_worker_registration()) {
  }
  const std::string websocket_id = "0190a0b0-0000-7000-8000-00000000bec1";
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
  {
    std::lock_guard lock{service.mutex};
    service.current->send(open);
  }
  if (!next_from_worker(io, service).has_websocket_opened()) {
    state.SkipWithError("the tunnel did not open");
    return;
  }
  const auto tunnel_echo = [&](const std::string& payload) {
    {
      std::lock_guard lock{service.mutex};
      service.current->send(frame(websocket_id, payload));
    }
    while (!next_from_worker(io, service).has_client_websocket_frame()) {
    }
  };

  net::io_context client_io;
  websocket::stream<tcp::socket> direct{client_io};
  direct.next_layer().connect(tcp::endpoint{net::ip::make_address("127.0.0.1"), echo.port()});
  direct.next_layer().set_option(tcp::no_delay(true));
  direct.handshake("127.0.0.1", "/");
  direct.binary(true);
  direct.read_message_max(kMessageLimit);
  const auto direct_echo = [&](const std::string& payload) {
    direct.write(net::buffer(payload));
    beast::flat_buffer buffer;
    direct.read(buffer);
  };

  const std::string small(100, 's');
  const std::string large(kLargeBytes, 'l');
  const auto timed = [](int n, const auto& body) {
    const auto start = Clock::now();
    for (int i = 0; i < n; ++i) body();
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  double tunnel_rtt = 0, direct_rtt = 0, tunnel_rate = 0, direct_rate = 0;
  for (auto _ : state) {
    tunnel_rtt = timed(kRoundTrips, [&] { tunnel_echo(small); }) / kRoundTrips;
    direct_rtt = timed(kRoundTrips, [&] { direct_echo(small); }) / kRoundTrips;
    tunnel_rate = kLargeMessages / timed(kLargeMessages, [&] { tunnel_echo(large); });
    direct_rate = kLargeMessages / timed(kLargeMessages, [&] { direct_echo(large); });
  }
  state.counters["rtt100_tunnel_us"] = tunnel_rtt * 1e6;
  state.counters["rtt100_direct_us"] = direct_rtt * 1e6;
  state.counters["rtt100_ratio"] = tunnel_rtt / direct_rtt;
  state.counters["msg64k_tunnel_per_s"] = tunnel_rate;
  state.counters["msg64k_direct_per_s"] = direct_rate;
  state.counters["msg64k_ratio"] = tunnel_rate / direct_rate;

  token.cancel();
  run.wait();
  guard.reset();
  io.stop();
  io_thread.join();
  server->Shutdown();
}

BENCHMARK(BM_WebSocketTunnelVsDirect)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
