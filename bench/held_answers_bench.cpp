// What the controlled local proxy keeps for browsers that never read: 300 connections each ask for
// an 8 MiB answer and read nothing, while the process's resident memory is sampled; then one
// browser beside them asks for a small answer. Reported: the resident memory at the start, its
// peak and its value while the readers are held, after they close, the deltas from the start,
// the answer bytes the proxy holds, the time of the answer beside them, and the machine's load.
// The proxy's answer budget is its default (64 MiB) unless VURU_BENCH_ANSWER_BUDGET_MIB says
// otherwise (a large value shows the proxy without a budget). Two set-ups, each to be run alone
// (--benchmark_filter), as the allocator's settings hold for the whole process:
//   BM_ReadersThatNeverRead            the fake service in this process writes the answers in
//                                      pieces, under the client's hot-path heap settings; it also
//                                      reports the requests that reached the target (the proxy
//                                      takes 256 connections at once)
//   BM_ReadersThatNeverReadTargetApart the target in a process of its own (vuru_bench_peers
//                                      large-target), under the desktop's heap settings and its
//                                      give-back every 5 s, as the desktop runs the proxy
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

#include "bench/peer_process.hpp"
#include "core/common/heap_give_back.hpp"
#include "core/common/heap_settings.hpp"
#include "tests/common/proxy_fixture.hpp"

namespace held_answers_bench {
namespace {

using namespace vuru::test::routing;
using vuru::test::FakeAnswer;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kReaders = 300;
constexpr std::size_t kAnswerBytes = 8 * 1024 * 1024;
constexpr double kMiB = 1024.0 * 1024.0;

double resident_mib() {
  std::ifstream statm{"/proc/self/statm"};
  std::size_t size = 0;
  std::size_t resident = 0;
  statm >> size >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / kMiB;
}

double load_average() {
  std::ifstream loadavg{"/proc/loadavg"};
  double one_minute = 0;
  loadavg >> one_minute;
  return one_minute;
}

// A connection that sends its request and never reads; a small receive buffer keeps most of the
// answer with the proxy.
class SilentReader {
 public:
  SilentReader(std::uint16_t port, std::string_view request) : fd_{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)} {
    const int small = 16 * 1024;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      (void)::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
    }
  }
  ~SilentReader() { ::close(fd_); }
  SilentReader(const SilentReader&) = delete;
  SilentReader& operator=(const SilentReader&) = delete;

 private:
  int fd_ = -1;
};

sdr::ControlledLocalProxyOptions proxy_options() {
  sdr::ControlledLocalProxyOptions options;
  if (const char* budget = std::getenv("VURU_BENCH_ANSWER_BUDGET_MIB")) {
    options.limits.max_held_answer_bytes = std::strtoull(budget, nullptr, 10) * 1024 * 1024;
  }
  return options;
}

void raise_descriptor_limit() {
  // Room for the readers, the proxy's side of them and its connections to the target.
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 8192));
  ::setrlimit(RLIMIT_NOFILE, &files);
}

struct Figures {
  double start = 0, peak = 0, held_rss = 0, after = 0, held_mib = 0, beside_ms = 0, beside_answered = 0;
};

// The readers against the proxy of `fx`, whose route for app.example.test serves /large (8 MiB)
// and whose route for `beside_host` serves /alive; `settled` tells when the readers' requests are
// all in. The proxy and its client pool are warm at the start.
Figures hold_readers(ProxyFixture& fx, const std::string& beside_host, const std::function<bool()>& settled) {
  Figures figures;
  figures.start = resident_mib();
  figures.peak = figures.start;
  const std::string ask = "GET http://app.example.test/large HTTP/1.1\r\nHost: app.example.test\r\n\r\n";
  std::vector<std::unique_ptr<SilentReader>> readers;
  readers.reserve(kReaders);
  for (std::size_t i = 0; i < kReaders; ++i) {
    readers.push_back(std::make_unique<SilentReader>(fx.port(), ask));
    figures.peak = std::max(figures.peak, resident_mib());
  }
  // Until the requests are in and the answer bytes the proxy holds stay the same for half a
  // second.
  const auto give_up = Clock::now() + std::chrono::seconds{60};
  std::size_t stable_rounds = 0;
  std::size_t last_held = 0;
  while (Clock::now() < give_up && stable_rounds < 50) {
    const std::size_t held = fx.proxy->held_answer_bytes_for_test();
    stable_rounds = held == last_held && settled() ? stable_rounds + 1 : 0;
    last_held = held;
    figures.peak = std::max(figures.peak, resident_mib());
    std::this_thread::sleep_for(std::chrono::milliseconds{10});
  }
  ProxyClient beside{fx.port()};
  const auto asked_at = Clock::now();
  const auto answer = beside.exchange(get("http://" + beside_host + "/alive", beside_host));
  figures.beside_ms = std::chrono::duration<double, std::milli>(Clock::now() - asked_at).count();
  const bool is_answered = std::holds_alternative<Response>(answer) && std::get<Response>(answer).body() == "alive";
  if (!is_answered) std::fprintf(stderr, "the browser beside the readers was not answered\n");
  figures.beside_answered = is_answered ? 1 : 0;
  figures.held_rss = resident_mib();
  figures.peak = std::max(figures.peak, figures.held_rss);
  figures.held_mib = static_cast<double>(fx.proxy->held_answer_bytes_for_test()) / kMiB;
  readers.clear();
  const auto drained_by = Clock::now() + std::chrono::seconds{20};
  while (Clock::now() < drained_by && fx.proxy->held_answer_bytes_for_test() > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds{10});
  }
  return figures;
}

void report(benchmark::State& state, const Figures& figures) {
  state.counters["rss_start_mib"] = figures.start;
  state.counters["rss_peak_mib"] = figures.peak;
  state.counters["rss_held_mib"] = figures.held_rss;
  state.counters["rss_after_mib"] = figures.after;
  state.counters["peak_minus_start_mib"] = figures.peak - figures.start;
  state.counters["held_minus_start_mib"] = figures.held_rss - figures.start;
  state.counters["after_minus_start_mib"] = figures.after - figures.start;
  state.counters["answers_held_mib"] = figures.held_mib;
  state.counters["beside_answered"] = figures.beside_answered;
  state.counters["beside_ms"] = figures.beside_ms;
  state.counters["load_1min"] = load_average();
}

void BM_ReadersThatNeverRead(benchmark::State& state) {
  // The client's own heap settings.
  vuru::core::keep_freed_heap_memory();
  raise_descriptor_limit();
  for (auto _ : state) {
    Figures figures;
    double asked = 0;
    {
      ProxyFixture fx{proxy_options()};
      fx.set_routes({fx.route({})});
      // Written in pieces with its Content-Length: the target holds a piece, not the answer.
      FakeAnswer large;
      large.stream = vuru::test::FakeBodyStream{
          .chunk_bytes = 64 * 1024, .chunk_count = kAnswerBytes / (64 * 1024), .declared_length = kAnswerBytes};
      fx.target.rest().answer({"GET", "/large"}, large);
      fx.target.rest().answer({"GET", "/alive"}, FakeAnswer::text("alive"));
      // Warm the proxy, its client pool and the fake target first: the start is a serving proxy.
      {
        ProxyClient warm{fx.port()};
        (void)warm.exchange(get("http://app.example.test/alive", "app.example.test"));
      }
      // The requests the target got stay the same too.
      std::size_t last_requests = 0;
      figures = hold_readers(fx, "app.example.test", [&] {
        const std::size_t requests = fx.target.rest().requests().size();
        const bool is_same = requests == last_requests;
        last_requests = requests;
        return is_same;
      });
      asked = static_cast<double>(last_requests - 1);  // less the warm-up
      figures.after = resident_mib();
    }
    report(state, figures);
    state.counters["requests_served"] = asked;
  }
}
BENCHMARK(BM_ReadersThatNeverRead)->Iterations(1)->Unit(benchmark::kMillisecond);

// The desktop's give-back on its timer: every 5 s, as its shell's timer runs it.
class PeriodicGiveBack {
 public:
  PeriodicGiveBack()
      : thread_{[this](std::stop_token stop) {
          std::mutex mutex;
          std::unique_lock lock{mutex};
          while (!wake_.wait_for(lock, stop, std::chrono::seconds{5}, [] { return false; })) {
            if (stop.stop_requested()) return;
            (void)give_back_.check();
          }
        }} {}

 private:
  vuru::core::HeapGiveBack give_back_;
  std::condition_variable_any wake_;
  std::jthread thread_;  // last: stopped and joined before the members it uses go
};

void BM_ReadersThatNeverReadTargetApart(benchmark::State& state) {
  // The desktop's heap settings, before its threads start.
  vuru::core::keep_freed_heap_memory_in_desktop();
  raise_descriptor_limit();
  for (auto _ : state) {
    Figures figures;
    {
      vuru::bench::PeerProcess target{{"large-target", std::to_string(kAnswerBytes / (1024 * 1024))}};
      const auto target_port = static_cast<std::uint16_t>(target.announced("port"));
      PeriodicGiveBack give_back;
      ProxyFixture fx{proxy_options()};
      // The large answers come from the target apart; the small one from the idle fake service.
      fx.set_routes({fx.route({.port = target_port}), fx.route({.hostname = "beside.example.test"})});
      fx.target.rest().answer({"GET", "/alive"}, FakeAnswer::text("alive"));
      {
        ProxyClient warm{fx.port()};
        (void)warm.exchange(get("http://app.example.test/large", "app.example.test"));
        ProxyClient warm_beside{fx.port()};
        (void)warm_beside.exchange(get("http://beside.example.test/alive", "beside.example.test"));
      }
      figures = hold_readers(fx, "beside.example.test", [] { return true; });
      // The give-back's next look, then a little more.
      std::this_thread::sleep_for(std::chrono::seconds{6});
      figures.after = resident_mib();
    }
    report(state, figures);
  }
}
BENCHMARK(BM_ReadersThatNeverReadTargetApart)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace held_answers_bench
