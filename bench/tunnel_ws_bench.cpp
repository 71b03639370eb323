// WebSocket tunnel against a direct connection, in one run: the round-trip time of a 100-byte
// echo and the rate of 64 KiB echoes, each through a WebSocket worker (service side: a loopback
// gRPC server in a process of its own, bench/tunnel_ws_service.cpp) and straight to the same
// local echo server; and, first, the same exchanges with the service alone, answered at once by
// a trivial worker on the stream (no agent): the ceiling the tunnel figure cannot exceed, and,
// since a tunnelled echo holds both, the fake alone and the direct echo one after the other. The
// service drives the exchanges from its completion-queue thread, re-sending one prepared message;
// the agent runs on an io thread of its own, as in the product. Printed and reported as
// counters, with the tunnelled/direct ratios.
#include <benchmark/benchmark.h>

#include "agent_tunnel.grpc.pb.h"
#include "bench/completion_queue_poller.hpp"
#include "core/common/heap_settings.hpp"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/agent/agent_runtime.hpp"
#include "core/api/grpc_lock_checks.hpp"
#include "core/tunnel_ws/worker_manager.hpp"
#include "tests/fake_service/local_ws_echo.hpp"
#include "tests/project_tree/tree_fixture.hpp"

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace pb = ::vexlin::vuru::v1;
namespace core = vuru::core;
namespace fixture = vuru::core::project_tree::test;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
constexpr std::size_t kMessageLimit = 20 * 1024 * 1024;
constexpr int kRoundTrips = 2000;
constexpr int kLargeMessages = 400;
constexpr std::size_t kLargeBytes = 64 * 1024;

using vuru::bench::Op;
using vuru::bench::Poller;
using vuru::bench::Tag;
using vuru::bench::Usage;

// This process's threads by name: CPU time and context switches so far.
struct ThreadUsage {
  double cpu_us = 0;
  long long switches = 0;
};
std::map<std::string, ThreadUsage> thread_usage() {
  std::map<std::string, ThreadUsage> out;
  for (const auto& task : std::filesystem::directory_iterator{"/proc/self/task"}) {
    std::ifstream comm{task.path() / "comm"};
    std::ifstream schedstat{task.path() / "schedstat"};
    std::ifstream status{task.path() / "status"};
    std::string name;
    std::getline(comm, name);
    double run_ns = 0;
    schedstat >> run_ns;
    ThreadUsage& usage = out[name];
    usage.cpu_us += run_ns / 1e3;
    for (std::string line; std::getline(status, line);) {
      if (line.find("ctxt_switches:") != std::string::npos) usage.switches += std::stoll(line.substr(line.find(':') + 1));
    }
  }
  return out;
}
void print_thread_usage(const std::map<std::string, ThreadUsage>& before, const std::map<std::string, ThreadUsage>& after,
                        int count) {
  for (const auto& [name, usage] : after) {
    const auto it = before.find(name);
    const ThreadUsage earlier = it == before.end() ? ThreadUsage{} : it->second;
    const double switches = static_cast<double>(usage.switches - earlier.switches) / count;
    const double cpu = (usage.cpu_us - earlier.cpu_us) / count;
    if (switches < 0.05 && cpu < 0.5) continue;
    std::printf("    thread %-16s %7.1f us CPU, %5.2f switches per message\n", name.c_str(), cpu, switches);
  }
}

// A run of echoes: its time, and the CPU time and context switches of this process (the agent or
// the instant worker, the local echo server, the direct client) and of the service's.
struct Exchange {
  double seconds = 0;
  int count = 1;
  Usage here;
  Usage service;

  double per_message() const { return seconds / count; }
  double rate() const { return count / seconds; }
  void print(const char* what) const {
    std::printf("  %-22s per message: here %7.1f us CPU, %5.1f switches | service %7.1f us CPU, %5.1f switches\n",
                what, here.cpu_us / count, static_cast<double>(here.switches) / count, service.cpu_us / count,
                static_cast<double>(service.switches) / count);
  }
};

// The service side, in a process of its own (bench/tunnel_ws_service.cpp): a loopback gRPC server
// whose first work stream is the instant worker's and whose second is the agent's, driven one
// command line at a time. Sharing this process would make the two sides' gRPC threads poll and
// wake for each other, which no real service does.
class ServiceProcess {
 public:
  ServiceProcess() {
    int to_child[2];
    int from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) throw std::runtime_error("no pipes");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, to_child[1]);
    posix_spawn_file_actions_addclose(&actions, from_child[0]);
    char program[] = VURU_WS_BENCH_SERVICE;
    char* argv[] = {program, nullptr};
    const int spawned = posix_spawn(&pid_, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    close(from_child[1]);
    if (spawned != 0) throw std::runtime_error("the service process did not start");
    commands_ = fdopen(to_child[1], "w");
    replies_ = fdopen(from_child[0], "r");
    std::istringstream first{reply()};
    std::string word;
    first >> word >> port;
    if (word != "port") throw std::runtime_error("the service process did not start");
  }
  ~ServiceProcess() {
    std::fputs("quit\n", commands_);
    std::fclose(commands_);  // the end of its input ends it too
    std::fclose(replies_);
    int status = 0;
    waitpid(pid_, &status, 0);
  }

  static std::shared_ptr<grpc::Channel> channel(int port) {
    grpc::ChannelArguments args;
    args.SetMaxReceiveMessageSize(static_cast<int>(kMessageLimit));
    args.SetMaxSendMessageSize(static_cast<int>(kMessageLimit));
    return grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials(), args);
  }

  // The command's answer; an "error" answer throws.
  std::string command(const std::string& line, const std::string& payload = {}) {
    std::fputs((line + "\n").c_str(), commands_);
    if (!payload.empty()) std::fwrite(payload.data(), 1, payload.size(), commands_);
    std::fflush(commands_);
    std::string answer = reply();
    if (answer.rfind("error", 0) == 0) throw std::runtime_error("service: " + answer);
    return answer;
  }
  void send(int stream, const pb::ServerWebSocketMessage& message) {
    const std::string bytes = message.SerializeAsString();
    command("send " + std::to_string(stream) + " " + std::to_string(bytes.size()), bytes);
  }
  // `count` echoes of a `size`-byte binary frame on `stream`: the seconds taken as the service saw
  // them, and what each process used over them.
  Exchange echo(int stream, const std::string& websocket_id, std::size_t size, int count) {
    const Usage before = Usage::now();
    std::istringstream answer{command("echo " + std::to_string(stream) + " " + websocket_id + " " +
                                      std::to_string(size) + " " + std::to_string(count))};
    Exchange exchange;
    exchange.here = Usage::now() - before;
    exchange.count = count;
    answer >> exchange.seconds >> exchange.service.cpu_us >> exchange.service.switches;
    return exchange;
  }

  int port = 0;

 private:
  std::string reply() {
    std::string line;
    for (int c = std::fgetc(replies_); c != EOF && c != '\n'; c = std::fgetc(replies_)) {
      line.push_back(static_cast<char>(c));
    }
    return line;
  }

  pid_t pid_ = 0;
  FILE* commands_ = nullptr;
  FILE* replies_ = nullptr;
};

// A worker that answers every frame at once with the same payload, on its own completion-queue
// thread: what the service alone can carry.
class InstantWorker final : public Poller {
 public:
  explicit InstantWorker(const std::shared_ptr<grpc::Channel>& channel)
      : stub_{pb::AgentTunnelService::NewStub(channel)} {
    context_.AddMetadata("authorization", "Bearer bench");
    rw_ = stub_->AsyncWebSocketWorkStream(&context_, &queue_, &started_tag_);
    poller_ = std::thread{[this] { Poller::poll(queue_); }};
  }
  ~InstantWorker() override {
    context_.TryCancel();
    poller_.join();  // the queue shuts down once the call has finished
  }

  void on(Op op, bool ok) override {
    std::lock_guard lock{mutex_};
    switch (op) {
      case Op::started: {
        if (!ok) return end_locked();
        pb::ClientWebSocketMessage registration;
        registration.mutable_worker_registration()->set_worker_id("instant");
        registration.mutable_worker_registration()->set_protocol_version(2);
        is_writing_ = true;
        rw_->Write(registration, &write_tag_);
        rw_->Read(&in_, &read_tag_);
        return;
      }
      case Op::read:
        if (!ok) return end_locked();
        if (in_.has_server_websocket_frame()) {
          pb::ClientWebSocketMessage reply;
          auto* frame = reply.mutable_client_websocket_frame();
          pb::ServerWebSocketFrame& received = *in_.mutable_server_websocket_frame();
          frame->set_websocket_id(received.websocket_id());
          frame->set_frame_type(received.frame_type());
          frame->set_payload(std::move(*received.mutable_payload()));
          ready_.push_back(std::move(reply));
        }
        // As the agent's stream does: the next read is under way before the answer goes out.
        rw_->Read(&in_, &read_tag_);
        if (!ready_.empty() && !is_writing_) write_ready_locked();
        return;
      case Op::write:
        is_writing_ = false;
        if (!ok) return end_locked();
        if (!ready_.empty()) {
          write_ready_locked();
        } else if (is_reading_done_) {
          end_locked();
        }
        return;
      case Op::finish: queue_.Shutdown(); return;
      case Op::accepted: return;  // a server-side event; never queued here
      default: return;
    }
  }

 private:
  void write_ready_locked() {
    is_writing_ = true;
    rw_->Write(ready_.front(), &write_tag_);
    ready_.pop_front();
  }
  // Once nothing is in flight but the read, the call's status is collected and the queue ends.
  void end_locked() {
    is_reading_done_ = true;
    if (is_writing_ || is_finishing_) return;
    is_finishing_ = true;
    rw_->Finish(&status_, &finish_tag_);
  }

  std::unique_ptr<pb::AgentTunnelService::Stub> stub_;
  grpc::ClientContext context_;
  grpc::CompletionQueue queue_;
  std::unique_ptr<grpc::ClientAsyncReaderWriter<pb::ClientWebSocketMessage, pb::ServerWebSocketMessage>> rw_;
  Tag started_tag_{this, Op::started};
  Tag read_tag_{this, Op::read};
  Tag write_tag_{this, Op::write};
  Tag finish_tag_{this, Op::finish};
  pb::ServerWebSocketMessage in_;
  std::deque<pb::ClientWebSocketMessage> ready_;
  grpc::Status status_;
  std::mutex mutex_;
  std::thread poller_;
  bool is_writing_ = false;
  bool is_reading_done_ = false;
  bool is_finishing_ = false;
};

class Session final : public core::control::SessionAccess {
 public:
  asio::awaitable<core::CoreResult<std::string>> access_token() override { co_return std::string("bench-token"); }
  asio::awaitable<std::optional<core::control::SessionIdentity>> session_snapshot() override { co_return std::nullopt; }
  asio::awaitable<core::CoreResult<void>> clear_session() override { co_return core::CoreResult<void>{}; }
};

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
  // The channels here are built without ClientEnvironment::grpc_channel, which would do this.
  core::api::relax_grpc_lock_checks();
  // As the service process does; without it the allocator's trimming, not the tunnel, dominates
  // every 64 KiB message on both sides.
  vuru::core::keep_freed_heap_memory();
  vuru::test::LocalWsEcho echo;
  const std::string websocket_id = "0190a0b0-0000-7000-8000-00000000bec1";

  constexpr int kBare = 0;
  constexpr int kTunnelled = 1;
  ServiceProcess service;
  const std::string small(100, 's');
  const std::string large(kLargeBytes, 'l');

  // The service alone, measured before the agent starts: in one process, the agent's gRPC thread
  // would poll and wake for the instant worker's call too.
  Exchange bare_small, bare_large;
  {
    InstantWorker instant{ServiceProcess::channel(service.port)};
    service.command("registered " + std::to_string(kBare));
    (void)service.echo(kBare, websocket_id, small.size(), 100);
    bare_small = service.echo(kBare, websocket_id, small.size(), kRoundTrips);
    bare_large = service.echo(kBare, websocket_id, kLargeBytes, kLargeMessages);
  }
  const double bare_rtt = bare_small.per_message();
  const double bare_rate = bare_large.rate();

  // The service with the agent's worker pool, on as many io threads as in the product.
  core::api::GrpcChannel channel{ServiceProcess::channel(service.port), kMessageLimit};
  auto cache = std::make_shared<core::project_tree::ProjectTreeCache>();
  auto tree = fixture::valid_tree(5);
  tree.projects[0].device_config->target_port = echo.port();
  (void)core::project_tree::store_fetched_tree(*cache, tree);
  auto manager = core::tunnel_ws::WebSocketWorkerManager::create(
                     1, std::make_shared<Session>(), channel, cache, std::make_shared<core::tunnel_ws::WebSocketInspector>())
                     .value();
  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  std::vector<std::thread> io_threads;
  for (std::size_t i = 0; i < core::agent::agent_thread_count(); ++i) {
    io_threads.emplace_back([&io] {
      pthread_setname_np(pthread_self(), "agent-io");  // told apart from the echo server's thread
      io.run();
    });
  }
  core::control::ConnectionWatch::Sender connection{core::control::ControlConnectionContext{"bench", "s", "d", 5}};
  core::sync::CancellationToken token;
  auto run = asio::co_spawn(io, manager->run(connection.subscribe(), token), asio::use_future);

  const auto stop_agent = [&] {
    token.cancel();
    run.wait_for(std::chrono::seconds{20});
    guard.reset();
    io.stop();
    for (std::thread& thread : io_threads) thread.join();
  };
  service.command("registered " + std::to_string(kTunnelled));
  service.send(kTunnelled, open_message(websocket_id));
  if (service.command("next " + std::to_string(kTunnelled)) != "opened") {
    state.SkipWithError("the tunnel did not open");
    stop_agent();
    return;
  }

  asio::io_context client_io;
  websocket::stream<tcp::socket> direct{client_io};
  direct.next_layer().connect(tcp::endpoint{asio::ip::make_address("127.0.0.1"), echo.port()});
  direct.next_layer().set_option(tcp::no_delay(true));
  direct.handshake("127.0.0.1", "/");
  direct.binary(true);
  direct.read_message_max(kMessageLimit);
  // Written as the agent writes its local connection (core/tunnel_ws/local_connection.cpp): one
  // frame per message, masked in one buffer. Beast's defaults (4 KiB frames) would make the
  // direct 64 KiB echo pay sixteen frames and writes that the tunnelled one does not.
  direct.auto_fragment(false);
  direct.write_buffer_bytes(64 * 1024 + 16);
  beast::flat_buffer direct_buffer;
  const auto direct_echoes = [&](const std::string& payload, int count) {
    Exchange exchange;
    exchange.count = count;
    const Usage before = Usage::now();
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
      direct.write(asio::buffer(payload));
      direct_buffer.clear();
      direct.read(direct_buffer);
    }
    exchange.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    exchange.here = Usage::now() - before;
    return exchange;
  };

  // Warm both paths.
  (void)service.echo(kTunnelled, websocket_id, small.size(), 100);
  (void)direct_echoes(small, 100);

  Exchange tunnel_small, direct_small, tunnel_large, direct_large;
  std::map<std::string, ThreadUsage> threads_before, threads_small, threads_large_before, threads_large;
  for (auto _ : state) {
    threads_before = thread_usage();
    tunnel_small = service.echo(kTunnelled, websocket_id, small.size(), kRoundTrips);
    threads_small = thread_usage();
    direct_small = direct_echoes(small, kRoundTrips);
    threads_large_before = thread_usage();
    tunnel_large = service.echo(kTunnelled, websocket_id, kLargeBytes, kLargeMessages);
    threads_large = thread_usage();
    direct_large = direct_echoes(large, kLargeMessages);
  }
  const double tunnel_rtt = tunnel_small.per_message();
  const double direct_rtt = direct_small.per_message();
  const double tunnel_rate = tunnel_large.rate();
  const double direct_rate = direct_large.rate();
  std::printf("100-byte echo round trip  direct %.1f us | tunnelled %.1f us | ratio %.2f | fake alone %.1f us, "
              "%.1fx the tunnel\n",
              direct_rtt * 1e6, tunnel_rtt * 1e6, tunnel_rtt / direct_rtt, bare_rtt * 1e6, tunnel_rtt / bare_rtt);
  std::printf("64 KiB echoes             direct %.0f/s | tunnelled %.0f/s | ratio %.2f | fake alone %.0f/s, "
              "%.1fx the tunnel\n",
              direct_rate, tunnel_rate, tunnel_rate / direct_rate, bare_rate, bare_rate / tunnel_rate);
  // A tunnelled echo holds the fake alone's (the service and both gRPC legs) and the direct one's
  // (the local leg), one after the other, so no agent makes it faster than the two together.
  const double serial_rtt = bare_rtt + direct_rtt;
  const double serial_rate = 1 / (1 / bare_rate + 1 / direct_rate);
  std::printf("fake alone then direct    100 B %.1f us, ratio %.2f | 64 KiB %.0f/s, ratio %.2f: the best a tunnel "
              "can reach\n",
              serial_rtt * 1e6, serial_rtt / direct_rtt, serial_rate, serial_rate / direct_rate);
  tunnel_small.print("100 B tunnelled");
  print_thread_usage(threads_before, threads_small, kRoundTrips);
  bare_small.print("100 B fake alone");
  direct_small.print("100 B direct");
  tunnel_large.print("64 KiB tunnelled");
  print_thread_usage(threads_large_before, threads_large, kLargeMessages);
  bare_large.print("64 KiB fake alone");
  direct_large.print("64 KiB direct");
  state.counters["rtt100_tunnel_us"] = tunnel_rtt * 1e6;
  state.counters["rtt100_direct_us"] = direct_rtt * 1e6;
  state.counters["rtt100_fake_us"] = bare_rtt * 1e6;
  state.counters["rtt100_ratio"] = tunnel_rtt / direct_rtt;
  state.counters["msg64k_tunnel_per_s"] = tunnel_rate;
  state.counters["msg64k_direct_per_s"] = direct_rate;
  state.counters["msg64k_fake_per_s"] = bare_rate;
  state.counters["msg64k_ratio"] = tunnel_rate / direct_rate;
  state.counters["rtt100_serial_ratio"] = serial_rtt / direct_rtt;
  state.counters["msg64k_serial_ratio"] = serial_rate / direct_rate;

  stop_agent();
}

BENCHMARK(BM_WebSocketTunnelVsDirect)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
