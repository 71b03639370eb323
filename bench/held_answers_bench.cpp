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
//   BM_SteadyReadersBesideADownload    readers that keep the pace (args: how many, KiB a second,
//                                      the MiB of their answer) ask for a large answer again as
//                                      soon as theirs ends or is cut; beside them a browser asks
//                                      for a download (8 MiB, then 1 MiB, five tries each), reads
//                                      its first 256 KiB, pauses 3 s (within the grace) and reads
//                                      the rest. Reported: the downloads that came whole, the
//                                      readers' answers cut a second, the memory as above.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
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

// A connection to the proxy on 127.0.0.1 with a small receive buffer (what the proxy counts as
// taken is then close to what was read) and reads that give up after `read_wait`.
int open_connection(std::uint16_t port, std::chrono::milliseconds read_wait) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int small = 16 * 1024;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  timeval wait{};
  wait.tv_sec = static_cast<time_t>(read_wait.count() / 1000);
  wait.tv_usec = static_cast<suseconds_t>((read_wait.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One answer read off a connection: its head first, then its body as `may_read` allows.
class AnswerReader {
 public:
  enum class Step { reading, whole, cut };

  // Reads at most `most` bytes (waits for some); what became of the answer.
  Step read_some(int fd, std::size_t most) {
    std::array<char, 64 * 1024> piece{};
    const ssize_t n = ::recv(fd, piece.data(), std::min(most, piece.size()), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return Step::reading;
    if (n <= 0) return Step::cut;
    read_bytes += static_cast<std::size_t>(n);
    if (!body_length) {
      head.append(piece.data(), static_cast<std::size_t>(n));
      const std::size_t end = head.find("\r\n\r\n");
      if (end == std::string::npos) return Step::reading;
      has_status = head.rfind("HTTP/1.1 200", 0) == 0;
      const std::size_t field = head.find("Content-Length: ");
      std::size_t length = 0;
      if (field != std::string::npos && field < end) {
        std::from_chars(head.data() + field + 16, head.data() + end, length);
      }
      body_length = length;
      body_bytes = head.size() - end - 4;
      head.clear();
    } else {
      body_bytes += static_cast<std::size_t>(n);
    }
    return has_status && body_bytes >= *body_length ? Step::whole : Step::reading;
  }

  std::string head;
  std::optional<std::size_t> body_length;
  std::size_t body_bytes = 0;
  std::size_t read_bytes = 0;
  bool has_status = false;
};

// A reader that keeps a pace: asks for `request`, reads `bytes_per_second`, and asks again as soon
// as its answer ends or is cut.
class PacedReader {
 public:
  PacedReader(std::uint16_t port, std::string request, std::size_t bytes_per_second)
      : thread_{[this, port, request = std::move(request), bytes_per_second](std::stop_token stop) {
          run(stop, port, request, bytes_per_second);
        }} {}

  std::atomic<std::size_t> cut{0};
  std::atomic<std::size_t> whole{0};

 private:
  void run(const std::stop_token& stop, std::uint16_t port, const std::string& request, std::size_t bytes_per_second) {
    while (!stop.stop_requested()) {
      const int fd = open_connection(port, std::chrono::milliseconds{50});
      if (fd < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds{10});
        continue;
      }
      (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      AnswerReader answer;
      const auto began = Clock::now();
      for (;;) {
        if (stop.stop_requested()) break;
        const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
        const auto due = static_cast<std::size_t>(seconds * static_cast<double>(bytes_per_second)) + 16 * 1024;
        if (answer.read_bytes >= due) {
          std::this_thread::sleep_for(std::chrono::milliseconds{20});
          continue;
        }
        const AnswerReader::Step step = answer.read_some(fd, due - answer.read_bytes);
        if (step == AnswerReader::Step::whole) ++whole;
        if (step == AnswerReader::Step::cut) ++cut;
        if (step != AnswerReader::Step::reading) break;
      }
      ::close(fd);
    }
  }

  std::jthread thread_;  // last: stopped and joined before the counts go
};

// A browser's download: its first 256 KiB, a pause, then the rest at full speed. Whether it came
// whole.
bool download(std::uint16_t port, const std::string& path, std::chrono::milliseconds pause) {
  const int fd = open_connection(port, std::chrono::milliseconds{1000});
  if (fd < 0) return false;
  const std::string request = "GET http://app.example.test" + path + " HTTP/1.1\r\nHost: app.example.test\r\n\r\n";
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  AnswerReader answer;
  bool has_paused = false;
  const auto give_up = Clock::now() + std::chrono::seconds{60};
  AnswerReader::Step step = AnswerReader::Step::reading;
  while (step == AnswerReader::Step::reading && Clock::now() < give_up) {
    if (!has_paused && answer.read_bytes >= 256 * 1024) {
      std::this_thread::sleep_for(pause);
      has_paused = true;
    }
    step = answer.read_some(fd, 64 * 1024);
  }
  ::close(fd);
  return step == AnswerReader::Step::whole;
}

void BM_SteadyReadersBesideADownload(benchmark::State& state) {
  vuru::core::keep_freed_heap_memory();
  raise_descriptor_limit();
  const auto reader_count = static_cast<std::size_t>(state.range(0));
  const auto reader_rate = static_cast<std::size_t>(state.range(1)) * 1024;
  const auto reader_answer_bytes = static_cast<std::size_t>(state.range(2)) * 1024 * 1024;
  constexpr int kTries = 5;
  for (auto _ : state) {
    const double start = resident_mib();
    double peak = start;
    double held_mib = 0;
    int whole_8 = 0;
    int whole_1 = 0;
    double cut_per_second = 0;
    {
      ProxyFixture fx{proxy_options()};
      fx.set_routes({fx.route({})});
      const auto streamed = [](std::size_t bytes) {
        FakeAnswer answer;
        answer.stream = vuru::test::FakeBodyStream{
            .chunk_bytes = 64 * 1024, .chunk_count = bytes / (64 * 1024), .declared_length = bytes};
        return answer;
      };
      fx.target.rest().answer({"GET", "/large"}, streamed(reader_answer_bytes));
      fx.target.rest().answer({"GET", "/download-8"}, streamed(8 * 1024 * 1024));
      fx.target.rest().answer({"GET", "/download-1"}, streamed(1024 * 1024));
      const std::string ask = "GET http://app.example.test/large HTTP/1.1\r\nHost: app.example.test\r\n\r\n";
      std::vector<std::unique_ptr<PacedReader>> readers;
      for (std::size_t i = 0; i < reader_count; ++i) {
        readers.push_back(std::make_unique<PacedReader>(fx.port(), ask, reader_rate));
      }
      std::this_thread::sleep_for(std::chrono::seconds{2});
      const auto count_cut = [&] {
        std::size_t cut = 0;
        for (const auto& reader : readers) cut += reader->cut.load();
        return cut;
      };
      const std::size_t cut_before = count_cut();
      const auto measured_from = Clock::now();
      for (int i = 0; i < kTries; ++i) {
        whole_8 += download(fx.port(), "/download-8", std::chrono::seconds{3}) ? 1 : 0;
        peak = std::max(peak, resident_mib());
        held_mib = std::max(held_mib, static_cast<double>(fx.proxy->held_answer_bytes_for_test()) / kMiB);
      }
      for (int i = 0; i < kTries; ++i) {
        whole_1 += download(fx.port(), "/download-1", std::chrono::seconds{3}) ? 1 : 0;
        peak = std::max(peak, resident_mib());
      }
      const double seconds = std::chrono::duration<double>(Clock::now() - measured_from).count();
      cut_per_second = static_cast<double>(count_cut() - cut_before) / seconds;
      readers.clear();
    }
    state.counters["download_8mib_whole_of_5"] = whole_8;
    state.counters["download_1mib_whole_of_5"] = whole_1;
    state.counters["readers_cut_per_s"] = cut_per_second;
    state.counters["rss_peak_minus_start_mib"] = peak - start;
    state.counters["answers_held_peak_mib"] = held_mib;
    state.counters["load_1min"] = load_average();
  }
}
BENCHMARK(BM_SteadyReadersBesideADownload)
    ->Args({9, 128, 16})
    ->Args({12, 64, 16})
    ->Args({9, 128, 8})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace held_answers_bench
