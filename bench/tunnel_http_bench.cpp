// The HTTP tunnel against a direct request on loopback: a local target answered directly by an
// HttpClient, and the same target reached through the fake public front, a fake HttpWorkStream
// service and the agent's HTTP worker pool. Prints p50/p99 latency of a 1 KiB GET, throughput at
// 1, 8 and 32 concurrent clients and MB/s of a 1 MiB body, each as tunnelled/direct ratios, and
// the same for the fake front and work streams alone (answered at once by a trivial worker on the
// stream, no agent): the ceiling the tunnel figure cannot exceed. The agent runs on as many io
// threads as in the product; the load generator has an io thread of its own. The fake service runs in a
// process of its own, and so do the fake service alone and its instant workers (vuru_bench_peers,
// as bench/external runs them): a real service never shares the agent's process, nor its gRPC
// threads.
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <condition_variable>
#include <deque>
#include <iostream>
#include <map>

#include "agent_tunnel.grpc.pb.h"

#include "bench/peer_process.hpp"
#include "bench/tunnel_bench_project.hpp"

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <future>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "core/agent/agent_runtime.hpp"
#include "core/api/client_environment.hpp"
#include "core/api/grpc_lock_checks.hpp"
#include "core/net/http_client.hpp"
#include "core/project_tree/cache.hpp"
#include "core/tunnel_http/manager.hpp"
#include "core/capture/request_debugger.hpp"
#include "core/common/thread_name.hpp"
#include "desktop/app/app_handle.hpp"
#include "desktop/events/app_event.hpp"
#include "desktop/events/event_forwarder.hpp"
#include "desktop/ipc/invocation.hpp"
#include "desktop/lifecycle/event_bridges.hpp"
#include "desktop/shell/ipc_bridge_script.hpp"
#include "desktop/tray/tray_controller.hpp"
#include "tests/common/desktop_driver.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace pt = vuru::core::project_tree;
namespace pb = ::vexlin::vuru::v1;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using vuru::bench::PeerProcess;
using vuru::core::Uuid;

// The project tree the agent serves: one project whose domain reaches the target on `target_port`.
std::shared_ptr<pt::ProjectTreeCache> bench_tree_cache(std::uint16_t target_port) {
  auto cache = std::make_shared<pt::ProjectTreeCache>();
  (void)pt::store_fetched_tree(*cache, vuru::bench::tunnel_bench_tree(target_port));
  return cache;
}

// The agent's channel to the stand-in service, with the product's 20 MiB message limits.
std::shared_ptr<grpc::Channel> bench_channel(int service_port) {
  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(20 << 20);
  args.SetMaxSendMessageSize(20 << 20);
  return grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(service_port), grpc::InsecureChannelCredentials(), args);
}

// The product's worker count, which the service process waits for.
constexpr std::size_t kWorkers = vuru::core::api::ClientEnvironment::kHttpWorkerCount;

// A keep-alive HTTP/1.1 target: GET /small is 1 KiB, GET /big is 1 MiB, anything else echoes.
class LocalTarget {
 public:
  LocalTarget() : acceptor_{io_, tcp::endpoint{asio::ip::make_address("127.0.0.1"), 0}} {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] {
      for (;;) {
        auto socket = std::make_shared<tcp::socket>(io_);
        boost::system::error_code ec;
        acceptor_.accept(*socket, ec);
        if (ec) return;
        std::thread([socket] { serve(*socket); }).detach();
      }
    });
  }
  ~LocalTarget() {
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  static void serve(tcp::socket& socket) {
    static const std::string small(1024, 's');
    static const std::string big(1 << 20, 'b');
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(64 << 20);
      boost::system::error_code ec;
      http::read(socket, buffer, parser, ec);
      if (ec) return;
      const auto& request = parser.get();
      http::response<http::string_body> response{http::status::ok, 11};
      response.set(http::field::content_type, "application/octet-stream");
      if (request.target() == "/small") {
        response.body() = small;
      } else if (request.target() == "/big") {
        response.body() = big;
      } else {
        response.body() = std::to_string(request.body().size());
      }
      response.keep_alive(request.keep_alive());
      response.prepare_payload();
      http::write(socket, response, ec);
      if (ec || !request.keep_alive()) return;
    }
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

struct Sample {
  std::vector<double> latencies_us;
  double seconds = 0;
  std::uint64_t bytes = 0;
  std::size_t requests = 0;
};

// `clients` loops of `per_client` requests each, all on one client object.
Sample run_load(asio::io_context& io, vuru::core::net::HttpClient& client, const std::string& url, const std::string& host,
                std::size_t clients, std::size_t per_client, std::size_t max_body) {
  Sample sample;
  std::mutex mutex;
  std::vector<std::future<void>> done;
  const auto start = Clock::now();
  for (std::size_t c = 0; c < clients; ++c) {
    done.push_back(asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          for (std::size_t i = 0; i < per_client; ++i) {
            vuru::core::net::HttpRequest request;
            request.method = "GET";
            request.url = url;
            request.headers = {{"Host", host}};
            request.max_response_body_bytes = max_body;
            const auto t0 = Clock::now();
            auto response = co_await client.send(std::move(request));
            const auto t1 = Clock::now();
            if (!response || response->status != 200) {
              std::fprintf(stderr, "request failed: %s\n", response ? std::to_string(response->status).c_str()
                                                                    : response.error().text().c_str());
              continue;
            }
            std::lock_guard lock{mutex};
            sample.latencies_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            sample.bytes += response->body.size();
            ++sample.requests;
          }
        },
        asio::use_future));
  }
  for (auto& f : done) f.get();
  sample.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::sort(sample.latencies_us.begin(), sample.latencies_us.end());
  return sample;
}

// Context switches so far, voluntary plus involuntary, of the whole process or of thread `tid`.
std::uint64_t process_switches() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::uint64_t>(usage.ru_nvcsw + usage.ru_nivcsw);
}

std::uint64_t thread_switches(pid_t tid) {
  std::ifstream status{"/proc/self/task/" + std::to_string(tid) + "/status"};
  std::uint64_t total = 0;
  std::string line;
  while (std::getline(status, line)) {
    for (const char* key : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
      if (line.rfind(key, 0) == 0) total += std::stoull(line.substr(std::string_view(key).size()));
    }
  }
  return total;
}

// A counter exported by a preloaded library (LD_PRELOAD) that counts exceptions thrown
// (`throwcount_get`) or heap allocations (`alloccount_get`); none without one.
std::optional<std::uint64_t> preloaded_count(const char* name) {
  using Get = unsigned long (*)();
  const auto get = reinterpret_cast<Get>(dlsym(RTLD_DEFAULT, name));
  if (!get) return std::nullopt;
  return get();
}

// CPU time used so far, in microseconds, by thread `tid` of this process or by the whole process.
double thread_cpu_us(pid_t tid) {
  std::ifstream schedstat{"/proc/self/task/" + std::to_string(tid) + "/schedstat"};
  std::uint64_t ns = 0;
  schedstat >> ns;
  return static_cast<double>(ns) / 1e3;
}

double process_cpu_us() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto us = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
  return us(usage.ru_utime) + us(usage.ru_stime);
}

// Context switches and CPU time (us) so far of every live thread of another process.
struct PeerCost {
  std::uint64_t switches = 0;
  double cpu_us = 0;
};

PeerCost peer_cost(pid_t pid) {
  PeerCost cost;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator{"/proc/" + std::to_string(pid) + "/task", ec}) {
    std::ifstream schedstat{task.path() / "schedstat"};
    std::uint64_t ns = 0;
    if (schedstat >> ns) cost.cpu_us += static_cast<double>(ns) / 1e3;
    std::ifstream status{task.path() / "status"};
    std::string line;
    while (std::getline(status, line)) {
      for (const char* key : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
        if (line.rfind(key, 0) == 0) cost.switches += std::stoull(line.substr(std::string_view(key).size()));
      }
    }
  }
  return cost;
}

// What one run of requests cost per request: context switches and CPU time of this process (the
// agent, the target and the load generator), of the agent's io thread and of the path's peer
// processes (the service, and the instant workers of the fake service alone), and exceptions
// thrown and heap allocations when a counter is preloaded.
class CostMeter {
 public:
  explicit CostMeter(std::vector<pid_t> agent_tids, std::vector<pid_t> peers = {})
      : agent_tids_{std::move(agent_tids)}, peer_pids_{std::move(peers)}, process_{process_switches()},
        agent_{agent_switches()}, process_cpu_{process_cpu_us()}, agent_cpu_{agent_cpu_us()},
        peer_{peers_cost()}, throws_{preloaded_count("throwcount_get")},
        allocations_{preloaded_count("alloccount_get")} {}

  void print(const char* label, std::size_t requests) const {
    const double n = static_cast<double>(std::max<std::size_t>(requests, 1));
    std::printf("%s per request: %.1f context switches (agent io threads %.1f), CPU %.0f us (agent io threads %.0f us)",
                label, static_cast<double>(process_switches() - process_) / n,
                static_cast<double>(agent_switches() - agent_) / n, (process_cpu_us() - process_cpu_) / n,
                (agent_cpu_us() - agent_cpu_) / n);
    if (!peer_pids_.empty()) {
      const PeerCost now = peers_cost();
      std::printf("; service side %.1f context switches, CPU %.0f us",
                  static_cast<double>(now.switches - peer_.switches) / n, (now.cpu_us - peer_.cpu_us) / n);
    }
    if (const auto now = preloaded_count("throwcount_get"); now && throws_) {
      std::printf(", %.2f exceptions thrown", static_cast<double>(*now - *throws_) / n);
    }
    if (const auto now = preloaded_count("alloccount_get"); now && allocations_) {
      std::printf(", %.0f allocations", static_cast<double>(*now - *allocations_) / n);
    }
    std::printf("\n");
  }

 private:
  std::uint64_t agent_switches() const {
    std::uint64_t total = 0;
    for (const pid_t tid : agent_tids_) total += thread_switches(tid);
    return total;
  }
  double agent_cpu_us() const {
    double total = 0;
    for (const pid_t tid : agent_tids_) total += thread_cpu_us(tid);
    return total;
  }
  PeerCost peers_cost() const {
    PeerCost total;
    for (const pid_t pid : peer_pids_) {
      const PeerCost one = peer_cost(pid);
      total.switches += one.switches;
      total.cpu_us += one.cpu_us;
    }
    return total;
  }

  std::vector<pid_t> agent_tids_;
  std::vector<pid_t> peer_pids_;
  std::uint64_t process_;
  std::uint64_t agent_;
  double process_cpu_;
  double agent_cpu_;
  PeerCost peer_;
  std::optional<std::uint64_t> throws_;
  std::optional<std::uint64_t> allocations_;
};

double percentile(const Sample& s, double p) {
  if (s.latencies_us.empty()) return 0;
  return s.latencies_us[std::min(s.latencies_us.size() - 1, static_cast<std::size_t>(p * s.latencies_us.size()))];
}

void BM_TunnelVsDirect(benchmark::State& state) {
  // As in the product, whose channels come from ClientEnvironment::grpc_channel().
  vuru::core::api::relax_grpc_lock_checks();
  LocalTarget target;
  // The fake service the agent serves, and the fake service alone (the same service with workers
  // that answer at once in place of the agent), in processes of their own.
  PeerProcess bare_service{{"service"}};
  PeerProcess instant{{"instant", std::to_string(bare_service.announced("grpc"))}};
  const int bare_port = bare_service.announced("port");
  PeerProcess service{{"service"}};
  const int service_port = service.announced("grpc");

  // The agent's io threads (as many as in the product) and the load generator's own.
  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  std::vector<pid_t> agent_tid;
  for (std::size_t i = 0; i < vuru::core::agent::agent_thread_count(); ++i) {
    std::promise<pid_t> tid;
    auto started = tid.get_future();
    threads.emplace_back([&io, tid = std::move(tid)]() mutable {
      pthread_setname_np(pthread_self(), "agent-io");
      tid.set_value(gettid());
      io.run();
    });
    agent_tid.push_back(started.get());
  }
  asio::io_context load_io;
  auto load_guard = asio::make_work_guard(load_io);
  std::thread load_thread([&load_io] {
    pthread_setname_np(pthread_self(), "load-io");
    load_io.run();
  });

  auto cache = bench_tree_cache(target.port());
  auto channel = bench_channel(service_port);
  vuru::core::tunnel_http::HttpWorkerDependencies deps;
  deps.session = std::make_shared<vuru::bench::TunnelBenchSession>();
  deps.options.worker_count = kWorkers;
  auto manager = vuru::core::tunnel_http::HttpWorkerManager::create(deps, {channel, 20u << 20}, cache).value();
  vuru::core::control::ConnectionWatch::Sender connection{vuru::core::control::ControlConnectionContext{
      "bench-connection", vuru::bench::tunnel_bench_id(0x51).to_string(),
      vuru::bench::tunnel_bench_id(0x11).to_string(), vuru::bench::kTunnelBenchRevision}};
  vuru::core::sync::CancellationToken stop;
  auto run = asio::co_spawn(io, manager->run(connection.subscribe(), stop), asio::use_future);
  // The service announces its front once every worker has registered.
  const int front_port = service.announced("port");
  auto client = vuru::core::net::HttpClient::create(vuru::core::net::HttpClientOptions{}).value();

  const std::string direct = "http://127.0.0.1:" + std::to_string(target.port());
  const std::string tunnelled = "http://127.0.0.1:" + std::to_string(front_port);
  const std::string bare = "http://127.0.0.1:" + std::to_string(bare_port);
  asio::io_context& io_load = load_io;
  const std::string host = "bench.vuru.test";
  for (auto _ : state) {
    // Warm both paths (connections pooled on every hop).
    run_load(io_load, *client, direct + "/small", host, 32, 4, 4096);
    run_load(io_load, *client, tunnelled + "/small", host, 32, 4, 4096);
    run_load(io_load, *client, bare + "/small", host, 32, 4, 4096);

    const CostMeter direct_cost{agent_tid};
    const auto d_lat = run_load(io_load, *client, direct + "/small", host, 1, 1000, 4096);
    direct_cost.print("direct 1 KiB GET   ", d_lat.requests);
    const CostMeter tunnel_cost{agent_tid, {service.pid()}};
    const auto t_lat = run_load(io_load, *client, tunnelled + "/small", host, 1, 1000, 4096);
    tunnel_cost.print("tunnelled 1 KiB GET", t_lat.requests);
    const CostMeter fake_cost{agent_tid, {bare_service.pid(), instant.pid()}};
    const auto f_lat = run_load(io_load, *client, bare + "/small", host, 1, 1000, 4096);
    fake_cost.print("fake alone 1 KiB GET", f_lat.requests);
    std::printf("1 KiB GET latency   direct p50 %.0f us p99 %.0f us | tunnelled p50 %.0f us p99 %.0f us | ratio p50 %.2f p99 %.2f\n",
                percentile(d_lat, 0.5), percentile(d_lat, 0.99), percentile(t_lat, 0.5), percentile(t_lat, 0.99),
                percentile(t_lat, 0.5) / percentile(d_lat, 0.5), percentile(t_lat, 0.99) / percentile(d_lat, 0.99));
    std::printf("                    fake alone p50 %.0f us p99 %.0f us | ratio p50 %.2f\n", percentile(f_lat, 0.5),
                percentile(f_lat, 0.99), percentile(f_lat, 0.5) / percentile(d_lat, 0.5));
    state.counters["p50_ratio"] = percentile(t_lat, 0.5) / percentile(d_lat, 0.5);
    state.counters["fake_p50_ratio"] = percentile(f_lat, 0.5) / percentile(d_lat, 0.5);
    state.counters["p99_ratio"] = percentile(t_lat, 0.99) / percentile(d_lat, 0.99);

    for (std::size_t clients : {1u, 8u, 32u}) {
      const std::size_t per = 4000 / clients;
      const auto d = run_load(io_load, *client, direct + "/small", host, clients, per, 4096);
      const CostMeter cost{agent_tid, {service.pid()}};
      const auto t = run_load(io_load, *client, tunnelled + "/small", host, clients, per, 4096);
      cost.print(clients == 1 ? "tunnelled,  1 client " : clients == 8 ? "tunnelled,  8 clients" : "tunnelled, 32 clients", t.requests);
      const double d_rps = d.requests / d.seconds;
      const auto f = run_load(io_load, *client, bare + "/small", host, clients, per, 4096);
      const double t_rps = t.requests / t.seconds;
      const double f_rps = f.requests / f.seconds;
      std::printf("throughput %2zu clients  direct %.0f req/s | tunnelled %.0f req/s | ratio %.2f | fake alone %.0f req/s, "
                  "ratio %.2f, %.1fx the tunnel\n",
                  clients, d_rps, t_rps, t_rps / d_rps, f_rps, f_rps / d_rps, f_rps / t_rps);
      state.counters["rps_ratio_" + std::to_string(clients)] = t_rps / d_rps;
      state.counters["fake_rps_ratio_" + std::to_string(clients)] = f_rps / d_rps;
    }

    const auto d_big = run_load(io_load, *client, direct + "/big", host, 1, 100, 2 << 20);
    const auto t_big = run_load(io_load, *client, tunnelled + "/big", host, 1, 100, 2 << 20);
    const double d_mbs = d_big.bytes / d_big.seconds / 1e6;
    const auto f_big = run_load(io_load, *client, bare + "/big", host, 1, 100, 2 << 20);
    const double t_mbs = t_big.bytes / t_big.seconds / 1e6;
    const double f_mbs = f_big.bytes / f_big.seconds / 1e6;
    std::printf("1 MiB body          direct %.0f MB/s | tunnelled %.0f MB/s | ratio %.2f | fake alone %.0f MB/s, ratio %.2f\n",
                d_mbs, t_mbs, t_mbs / d_mbs, f_mbs, f_mbs / d_mbs);
    // A tunnelled body takes the fake alone's path with the agent's local request in place of the
    // instant answer: the two figures one after the other are about what a tunnel that adds
    // nothing of its own reaches (a little less than it could: the load generator's read of the
    // body is in both). The fake alone is the ceiling.
    const double serial_mbs = 1 / (1 / f_mbs + 1 / d_mbs);
    std::printf("                    fake alone then direct %.0f MB/s, ratio %.2f: a tunnel adding nothing\n", serial_mbs,
                serial_mbs / d_mbs);
    state.counters["mbs_ratio"] = t_mbs / d_mbs;
    state.counters["serial_mbs_ratio"] = serial_mbs / d_mbs;
    state.counters["fake_mbs_ratio"] = f_mbs / d_mbs;
  }

  stop.cancel();
  run.wait_for(std::chrono::seconds{20});
  load_guard.reset();
  load_io.stop();
  load_thread.join();
  guard.reset();
  io.stop();
  for (auto& t : threads) t.join();
}

BENCHMARK(BM_TunnelVsDirect)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The full client's path of a tunnelled request beside the agent's: the same agent with the
// capture store as its hooks, the desktop's bridges of the worker and capture events onto the
// application's event channel (on the agent's thread, as in the product), the event forwarder and
// two more receivers on a worker runtime of the product's size, and a shell stand-in that writes
// each page call and hands it to a "GTK" thread, which drops what no page listens to (the
// dashboard listens to capture). Prints CPU and context switches per request of this process
// (agent, load generator and target alike, so the phases differ only by the client's own work):
// the agent alone, then with the bridges and capture paused, then recording.
class BenchShell final : public vuru::desktop::AppHandle {
 public:
  BenchShell(vuru::desktop::WorkerRuntime& runtime, asio::io_context& gtk)
      : AppHandle(runtime, autostart_, {}), gtk_{gtk} {}
  void show_main_window() override {}
  vuru::core::Result<void, vuru::desktop::WindowError> hide_main_window() override { return {}; }
  vuru::core::Result<void, std::string> open_url(std::string_view) override { return {}; }
  vuru::core::Result<void, std::string> open_directory(const std::filesystem::path&) override { return {}; }
  void exit(int) override {}
  bool is_listened(std::string_view event) const override {
    return event == "vexlin://capture" || event == "vexlin://notification";
  }
  std::atomic<std::uint64_t> delivered{0};
  std::atomic<std::uint64_t> lag_notices{0};

 protected:
  void deliver_event(std::string_view event, const boost::json::value& payload) override {
    if (event == "vexlin://notification") {
      const auto* code = payload.is_object() ? payload.as_object().if_contains("code") : nullptr;
      if (code && code->is_string() && code->get_string() == "CAPTURE_EVENTS_LAGGED") ++lag_notices;
      return;
    }
    // As the GTK shell: an event no page listens to is neither written out nor handed over.
    if (event != "vexlin://capture") return;
    asio::post(gtk_, [this, name = std::string(event),
                      message = vuru::desktop::shell::emit_message(event, vuru::desktop::ipc::json_text(payload))] {
      if (name != "vexlin://capture") return;
      delivered += message.size() > 0 ? 1 : 0;
    });
  }

 private:
  asio::io_context& gtk_;
  vuru::testing::MemoryAutostart autostart_;
};

// CPU time (us) so far of this process's threads, by name with a trailing "-<index>" dropped
// ("vuru-io-3" counts as "vuru-io"); exited threads are not counted.
std::map<std::string, double> cpu_by_thread_name() {
  std::map<std::string, double> by_name;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator{"/proc/self/task", ec}) {
    std::ifstream comm{task.path() / "comm"};
    std::string name;
    std::getline(comm, name);
    if (const auto dash = name.rfind('-'); dash != std::string::npos && dash + 1 < name.size() &&
        name.find_first_not_of("0123456789", dash + 1) == std::string::npos) {
      name.resize(dash);
    }
    std::ifstream schedstat{task.path() / "schedstat"};
    std::uint64_t ns = 0;
    if (schedstat >> ns) by_name[name] += static_cast<double>(ns) / 1e3;
  }
  return by_name;
}

// The registry's side of the worker bridge: the bench keeps no worker counts.
struct BenchAgent {
  void worker_registered(vuru::core::agent::WorkerKind, std::uint64_t) {}
  void worker_ended(vuru::core::agent::WorkerKind, std::uint64_t) {}
  void worker_events_lagged(vuru::core::agent::WorkerKind) {}
};

asio::awaitable<void> bench_other_receiver(vuru::desktop::events::EventReceiver events) {
  for (;;) {
    auto next = co_await events.recv();
    if (std::holds_alternative<vuru::core::sync::Closed>(next)) co_return;
  }
}

void BM_TunnelClientPath(benchmark::State& state) {
  vuru::core::api::relax_grpc_lock_checks();
  LocalTarget target;
  PeerProcess service{{"service"}};
  const int service_port = service.announced("grpc");

  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  std::promise<pid_t> agent_started;
  auto agent_tid_future = agent_started.get_future();
  std::thread agent_thread([&io, &agent_started] {
    vuru::core::name_this_thread("vuru-agent-0");
    agent_started.set_value(gettid());
    io.run();
  });
  const std::vector<pid_t> agent_tid{agent_tid_future.get()};
  asio::io_context load_io;
  auto load_guard = asio::make_work_guard(load_io);
  std::thread load_thread([&load_io] {
    vuru::core::name_this_thread("load-io");
    load_io.run();
  });
  asio::io_context gtk;
  auto gtk_guard = asio::make_work_guard(gtk);
  std::thread gtk_thread([&gtk] {
    vuru::core::name_this_thread("gtk-stand-in");
    gtk.run();
  });

  auto cache = bench_tree_cache(target.port());
  auto channel = bench_channel(service_port);
  auto debugger = vuru::core::capture::RequestDebugger::new_default();
  (void)debugger->set_paused(true);
  vuru::core::tunnel_http::HttpWorkerDependencies deps;
  deps.session = std::make_shared<vuru::bench::TunnelBenchSession>();
  deps.options.worker_count = kWorkers;
  deps.forwarder.capture = debugger;
  auto manager = vuru::core::tunnel_http::HttpWorkerManager::create(deps, {channel, 20u << 20}, cache).value();
  vuru::core::control::ConnectionWatch::Sender connection{vuru::core::control::ControlConnectionContext{
      "bench-connection", vuru::bench::tunnel_bench_id(0x51).to_string(),
      vuru::bench::tunnel_bench_id(0x11).to_string(), vuru::bench::kTunnelBenchRevision}};
  vuru::core::sync::CancellationToken stop;
  auto run = asio::co_spawn(io, manager->run(connection.subscribe(), stop), asio::use_future);
  const int front_port = service.announced("port");
  auto client = vuru::core::net::HttpClient::create(vuru::core::net::HttpClientOptions{}).value();
  const std::string tunnelled = "http://127.0.0.1:" + std::to_string(front_port) + "/small";
  const std::string host = "bench.vuru.test";

  vuru::desktop::WorkerRuntime runtime{vuru::desktop::WorkerRuntime::default_thread_count()};
  BenchShell shell{runtime, gtk};
  std::optional<vuru::desktop::events::EventSender> events;
  auto bench_agent = std::make_shared<BenchAgent>();
  vuru::core::sync::CancellationToken bridges;

  const auto phase = [&](const char* label) {
    run_load(load_io, *client, tunnelled, host, 8, 50, 4096);
    for (std::size_t clients : {1u, 8u}) {
      const auto threads_before = cpu_by_thread_name();
      const CostMeter cost{agent_tid, {service.pid()}};
      const auto t = run_load(load_io, *client, tunnelled, host, clients, 2000 / clients, 4096);
      std::printf("%-26s %zu client%s %6.0f req/s | ", label, clients, clients == 1 ? " " : "s", t.requests / t.seconds);
      cost.print("", t.requests);
      std::printf("%-26s   CPU us per request by thread:", "");
      for (const auto& [name, us] : cpu_by_thread_name()) {
        const auto before = threads_before.find(name);
        const double spent = (us - (before == threads_before.end() ? 0 : before->second)) / std::max<double>(t.requests, 1);
        if (spent >= 5) std::printf(" %s %.0f", name.c_str(), spent);
      }
      std::printf("\n");
    }
  };
  double load[3] = {};
  for (auto _ : state) {
    if (getloadavg(load, 3) == 3) std::printf("machine load %.2f %.2f %.2f, %zu worker threads\n", load[0], load[1], load[2],
                                               vuru::desktop::WorkerRuntime::default_thread_count());
    phase("agent alone");
    if (!events) {
      events.emplace(vuru::desktop::events::kEventChannelCapacity);
      namespace ev = vuru::desktop::events;
      auto strand = asio::make_strand(io);
      // The product's two bridges, on one strand of the agent's context as in the product.
      asio::co_spawn(strand,
                     vuru::desktop::lifecycle::bridge_worker_events(std::weak_ptr(bench_agent), manager->subscribe_events(),
                                                                    vuru::core::agent::WorkerKind::http,
                                                                    ev::EventKind::http_worker, *events),
                     asio::detached);
      asio::co_spawn(strand,
                     vuru::desktop::lifecycle::bridge_record_events(
                         std::weak_ptr(bench_agent), debugger->subscribe(),
                         vuru::desktop::lifecycle::RecordBridge{ev::EventKind::capture, "CAPTURE_EVENTS_LAGGED", "lagged"},
                         bridges, *events),
                     asio::detached);
      ev::spawn_event_forwarder(shell, events->subscribe());
      // The tray's and the application state's coordinators, the product's other two receivers,
      // each keeping what it acts on.
      auto tray = events->subscribe();
      tray.keep_only(vuru::desktop::tray::tray_acts_on);
      runtime.spawn(runtime.event_executor(), bench_other_receiver(std::move(tray)));
      auto coordinated = events->subscribe();
      coordinated.keep_only([](const ev::AppEvent& e) {
        return e.kind == ev::EventKind::project_tree || e.kind == ev::EventKind::session_invalidated;
      });
      runtime.spawn(runtime.event_executor(), bench_other_receiver(std::move(coordinated)));
    }
    phase("client, capture paused");
    (void)debugger->set_paused(false);
    phase("client, recording");
    (void)debugger->set_paused(true);
    std::printf("page calls delivered to the stand-in: %llu, capture lag notices: %llu\n",
                static_cast<unsigned long long>(shell.delivered.load()),
                static_cast<unsigned long long>(shell.lag_notices.load()));
  }

  stop.cancel();
  bridges.cancel();
  run.wait_for(std::chrono::seconds{20});
  events.reset();
  runtime.stop();
  load_guard.reset();
  load_io.stop();
  load_thread.join();
  gtk_guard.reset();
  gtk.stop();
  gtk_thread.join();
  guard.reset();
  io.stop();
  agent_thread.join();
}

BENCHMARK(BM_TunnelClientPath)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
