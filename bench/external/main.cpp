// The peers bench/external/run drives, one per process:
//   vuru_bench_peers target                 the local 1 KiB target
//   vuru_bench_peers split-target           the same, writing head and body apart with Nagle on
//                                           (bench/external/split-answer)
//   vuru_bench_peers large-target <MiB>     the same with a body of <MiB> MiB (at most 16)
//   vuru_bench_peers service                fake public front -> fake work streams, for an agent
//   vuru_bench_peers agent <service-port> <target-port>
//                                           the agent's worker pool: fake work streams -> target
//   vuru_bench_peers instant <service-port> workers answering at once, in place of the agent
//   vuru_bench_peers floor-server [threads] bare gRPC: a server sending work-stream requests
//   vuru_bench_peers floor-client <port> <streams> <seconds> [threads]
//                                           bare gRPC: workers answering a floor-server at once,
//                                           measured for <seconds> after a 1 s warm-up
//   vuru_bench_peers handoff [round-trips]  what a thread hand-off costs here (handoff.hpp)
//   vuru_bench_peers pooled-client <port> <requests> <warm-up> plain|forwarding
//                                           sequential GETs on one pooled libcurl connection
//                                           (pooled_client.hpp)
//   vuru_bench_peers soak-target <port>     the soak benchmark's target (bench/soak/soak_target.hpp)
//   vuru_bench_peers soak-service <grpc-port> <front-port>
//                                           the service on fixed ports (0: the OS picks)
//   vuru_bench_peers soak-load <front-port> <connections>
//                                           the soak benchmark's checked load (bench/soak/soak_load.hpp)
// bench/soak/run drives the soak peers, with `agent` between service and target; see there for what
// they print.
// The tunnel is a service and an agent, each in a process of its own as in the product; the fake
// service alone is a service and instant workers; wrk drives both. The gRPC floor (grpc_floor.hpp)
// is a floor-server and a floor-client: HttpWorkStream round trips on one channel with neither HTTP
// nor the product's code on the path, measured by the client itself. The service prints "grpc <N>"
// (the port agents connect to) at once, and "port <N>" (its front) once the product's number of
// workers has registered; the target prints "port <N>" once it serves; the floor server prints
// "grpc <N>" once it serves (and "round trips <N>" as it stops); the agent and the instant workers
// print nothing; the floor client prints one line of figures, then ends. Each listens on 127.0.0.1
// only and runs until SIGTERM or SIGINT (or until its parent ends); the floor client ends by
// itself, at the latest <seconds> + 10 s after it started. The HTTP worker pools have the
// product's worker count; the floor's threads are its completion-queue threads (1 by default).
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "bench/external/grpc_floor.hpp"
#include "bench/external/handoff.hpp"
#include "bench/external/local_target.hpp"
#include "bench/external/pooled_client.hpp"
#include "bench/external/tunnel_stack.hpp"
#include "bench/soak/soak_load.hpp"
#include "bench/soak/soak_target.hpp"
#include "core/api/client_environment.hpp"
#include "core/api/grpc_lock_checks.hpp"
#include "core/common/heap_settings.hpp"

namespace {

constexpr std::chrono::seconds kReadyBound{30};
constexpr std::chrono::seconds kStopBound{30};

int usage() {
  std::fprintf(stderr,
               "usage: vuru_bench_peers target | split-target | large-target <MiB> | service | "
               "agent <service-port> <target-port> | instant <service-port> | floor-server [threads] | "
               "floor-client <port> <streams> <seconds> [threads] | handoff [round-trips] | "
               "pooled-client <port> <requests> <warm-up> plain|forwarding | soak-target <port> | "
               "soak-service <grpc-port> <front-port> | soak-load <front-port> <connections>\n");
  return 2;
}

// A whole number from 1 to `max` (at most 65535).
std::optional<unsigned> parse_number(std::string_view text, unsigned max) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > max) return std::nullopt;
  return value;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  const auto value = parse_number(text, 65535);
  if (!value) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

// A port, or 0 for one the OS picks.
std::optional<std::uint16_t> parse_port_or_any(std::string_view text) {
  if (text == "0") return std::uint16_t{0};
  return parse_port(text);
}

// Bounds of the floor's arguments.
constexpr unsigned kMaxFloorThreads = 64;
constexpr unsigned kMaxFloorStreams = 1024;
constexpr unsigned kMaxFloorSeconds = 3600;
constexpr unsigned kMaxHandoffRoundTrips = 65535;
constexpr unsigned kMaxLargeTargetMiB = 16;

// Blocks SIGTERM and SIGINT in this thread and, by inheritance, in every thread started later,
// so that only wait_for_stop() receives them.
sigset_t block_stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

void wait_for_stop(const sigset_t& set) {
  int signal = 0;
  sigwait(&set, &signal);
}

// Waits at most `within` for SIGTERM or SIGINT; whether one came.
bool stop_within(const sigset_t& set, std::chrono::milliseconds within) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(within);
  timespec wait{static_cast<std::time_t>(seconds.count()),
                static_cast<long>(std::chrono::nanoseconds{within - seconds}.count())};
  return sigtimedwait(&set, nullptr, &wait) > 0;
}

long long monotonic_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void announce(std::uint16_t port, const char* what = "port") {
  std::printf("%s %u\n", what, static_cast<unsigned>(port));
  std::fflush(stdout);
}

// Tearing a stack down is bounded: past kStopBound the process ends anyway, saying so.
void arm_stop_bound() {
  std::thread([] {
    std::this_thread::sleep_for(kStopBound);
    std::fprintf(stderr, "vuru_bench_peers: shutdown took longer than %llds, ending\n",
                 static_cast<long long>(kStopBound.count()));
    std::_Exit(3);
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  const pid_t parent = getppid();
  // The peer must not outlive the script that started it, however that script ends.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) return 1;
  const sigset_t stop_signals = block_stop_signals();
  // As in the product, whose channels come from ClientEnvironment::grpc_channel().
  vuru::core::api::relax_grpc_lock_checks();
  vuru::core::keep_freed_heap_memory();

  if (argc < 2) return usage();
  const std::string_view mode = argv[1];
  constexpr std::size_t kWorkers = vuru::core::api::ClientEnvironment::kHttpWorkerCount;
  if ((mode == "target" || mode == "split-target") && argc == 2) {
    vuru::bench::LocalTarget target{mode == "target" ? vuru::bench::LocalTarget::Writes::whole
                                                     : vuru::bench::LocalTarget::Writes::head_then_body};
    announce(target.port());
    wait_for_stop(stop_signals);
    arm_stop_bound();
    return 0;
  }
  if (mode == "large-target" && argc == 3) {
    const auto mib = parse_number(argv[2], kMaxLargeTargetMiB);
    if (!mib) return usage();
    vuru::bench::LocalTarget target{vuru::bench::LocalTarget::Writes::whole, std::size_t{*mib} * 1024 * 1024};
    announce(target.port());
    wait_for_stop(stop_signals);
    arm_stop_bound();
    return 0;
  }
  if (mode == "service" && argc == 2) {
    vuru::bench::ServiceStack stack;
    announce(stack.grpc_port(), "grpc");
    if (!stack.wait_ready(kWorkers, kReadyBound)) {
      std::fprintf(stderr, "vuru_bench_peers: the workers did not register within %llds\n",
                   static_cast<long long>(kReadyBound.count()));
      return 1;
    }
    announce(stack.front_port());
    wait_for_stop(stop_signals);
    arm_stop_bound();
    return 0;
  }
  if (mode == "agent" && argc == 4) {
    const auto service_port = parse_port(argv[2]);
    const auto target_port = parse_port(argv[3]);
    if (!service_port || !target_port) return usage();
    // The agent runs in the desktop process, with its heap settings.
    vuru::core::keep_freed_heap_memory_in_desktop();
    vuru::bench::AgentStack stack{*service_port, *target_port, kWorkers};
    wait_for_stop(stop_signals);
    arm_stop_bound();
    return 0;
  }
  if (mode == "instant" && argc == 3) {
    const auto service_port = parse_port(argv[2]);
    if (!service_port) return usage();
    vuru::bench::InstantWorkers workers{*service_port, kWorkers};
    wait_for_stop(stop_signals);
    arm_stop_bound();
    return 0;
  }
  if (mode == "floor-server" && (argc == 2 || argc == 3)) {
    const auto threads = argc == 3 ? parse_number(argv[2], kMaxFloorThreads) : std::optional<unsigned>{1};
    if (!threads) return usage();
    std::uint64_t round_trips = 0;
    {
      vuru::bench::FloorServer server{*threads};
      announce(server.port(), "grpc");
      wait_for_stop(stop_signals);
      arm_stop_bound();
      round_trips = server.round_trips();
    }
    std::printf("round trips %llu\n", static_cast<unsigned long long>(round_trips));
    return 0;
  }
  if (mode == "floor-client" && (argc == 5 || argc == 6)) {
    const auto server_port = parse_port(argv[2]);
    const auto streams = parse_number(argv[3], kMaxFloorStreams);
    const auto seconds = parse_number(argv[4], kMaxFloorSeconds);
    const auto threads = argc == 6 ? parse_number(argv[5], kMaxFloorThreads) : std::optional<unsigned>{1};
    if (!server_port || !streams || !seconds || !threads) return usage();
    // Bounded in time and holding nothing to tear down: SIGTERM and SIGINT end it at once.
    pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);
    return vuru::bench::run_floor_client(*server_port, *streams, std::chrono::seconds{*seconds}, *threads);
  }
  if (mode == "handoff" && (argc == 2 || argc == 3)) {
    const auto round_trips = argc == 3 ? parse_number(argv[2], kMaxHandoffRoundTrips) : std::optional<unsigned>{20000};
    if (!round_trips) return usage();
    pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);
    return vuru::bench::run_handoff(*round_trips);
  }
  if (mode == "pooled-client" && argc == 6) {
    const auto port = parse_port(argv[2]);
    const auto requests = parse_number(argv[3], 65535);
    const auto warmup = parse_number(argv[4], 65535);
    const std::string_view client = argv[5];
    if (!port || !requests || !warmup || (client != "plain" && client != "forwarding")) return usage();
    pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);
    return vuru::bench::run_pooled_client(*port, *requests, *warmup, client == "forwarding");
  }
  if (mode == "soak-target" && argc == 3) {
    const auto port = parse_port_or_any(argv[2]);
    if (!port) return usage();
    vuru::bench::SoakTarget target{*port, [](std::string_view path, std::chrono::milliseconds held) {
                                     std::printf("released %lld %.*s %lld\n", monotonic_ms(),
                                                 static_cast<int>(path.size()), path.data(),
                                                 static_cast<long long>(held.count()));
                                     std::fflush(stdout);
                                   }};
    announce(target.port());
    // The connections accepted so far, once a second: each one the agent opened.
    while (!stop_within(stop_signals, std::chrono::seconds{1})) {
      std::printf("accepts %lld %llu\n", monotonic_ms(), static_cast<unsigned long long>(target.accepts()));
      std::fflush(stdout);
    }
    arm_stop_bound();
    return 0;
  }
  if (mode == "soak-service" && argc == 4) {
    const auto grpc_port = parse_port_or_any(argv[2]);
    const auto front_port = parse_port_or_any(argv[3]);
    if (!grpc_port || !front_port) return usage();
    vuru::bench::ServiceStack stack{*grpc_port, *front_port};
    announce(stack.grpc_port(), "grpc");
    announce(stack.front_port());
    // The registered work streams and the streams opened so far, whenever either changes and at
    // least once a second.
    std::size_t workers = static_cast<std::size_t>(-1);
    std::size_t opened = 0;
    auto told = std::chrono::steady_clock::now();
    while (!stop_within(stop_signals, std::chrono::milliseconds{50})) {
      const std::size_t live = stack.live_workers();
      const std::size_t streams = stack.opened_streams();
      if (live == workers && streams == opened && std::chrono::steady_clock::now() - told < std::chrono::seconds{1})
        continue;
      workers = live;
      opened = streams;
      told = std::chrono::steady_clock::now();
      std::printf("workers %lld %zu %zu\n", monotonic_ms(), workers, opened);
      std::fflush(stdout);
    }
    arm_stop_bound();
    return 0;
  }
  if (mode == "soak-load" && argc == 4) {
    const auto front_port = parse_port(argv[2]);
    const auto connections = parse_number(argv[3], kMaxFloorStreams);
    if (!front_port || !connections) return usage();
    // Holds nothing to tear down: SIGTERM and SIGINT end it at once.
    pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);
    return vuru::bench::run_soak_load(*front_port, *connections);
  }
  return usage();
}
