// The request composer's LOCAL_DIRECT execution against a direct pooled HttpClient request to the
// same loopback target: a 1 KiB GET and a 16 MiB answer. Reports the mean time of each and the
// composer/direct ratio, and for the 16 MiB case the growth of the process's peak resident memory
// during the composer runs (the peak is reset first through /proc/self/clear_refs).
//
// Also the HttpClient alone against a raw blocking socket: N sequential GETs (1 KiB and 1 MiB)
// to a minimal keep-alive loopback server, and 8 concurrent callers on one io_context, with the
// mean time per request and the process's context switches per request.

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/capture/request_debugger.hpp"
#include "core/net/http_client.hpp"
#include "core/project_tree/cache.hpp"
#include "core/request_execution/executor.hpp"
#include "tests/common/async.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/request_execution/execution_fixture.hpp"

namespace {

namespace rx = vuru::core::request_execution;
namespace ex = vuru::test::execution;
using Clock = std::chrono::steady_clock;

// The same sizes serve as the body length and as the direct client's response cap in compare(), so
// a direct answer fills its cap exactly.
constexpr std::size_t kSmallBytes = 1024;
constexpr std::size_t kLargeBodyBytes = 16 * 1024 * 1024;

// Peak resident set in KiB (VmHWM).
long peak_rss_kib() {
  // The line reads as a label, padding, a number and a unit. substr(6) drops the six characters of
  // "VmHWM:", and stol skips the padding and stops at the unit. Without such a line the result is
  // 0.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// The stream is a temporary, destroyed at the end of the statement. That flushes the write, so the
// peak has been reset by the time this returns.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// One target serves both paths under comparison: direct_get() addresses it by URL, while
// composer_get() reaches it through the project tree that the constructor stores with the target's
// port. Members are destroyed in reverse, so the client and the context go before the target they
// talk to.
struct Bench {
  vuru::test::FakeService target;
  rx::RequestExecutionContext context{std::make_shared<vuru::core::project_tree::ProjectTreeCache>(),
                                      vuru::core::capture::RequestDebugger::new_default(), nullptr, {}};
  std::shared_ptr<vuru::core::net::HttpClient> direct;

  Bench() {
    target.rest().answer({"GET", "/small"}, vuru::test::FakeAnswer::text(std::string(kSmallBytes, 's')));
    target.rest().answer({"GET", "/large"}, vuru::test::FakeAnswer::text(std::string(kLargeBodyBytes, 'l')));
    (void)vuru::core::project_tree::store_fetched_tree(*context.project_tree, ex::execution_tree("127.0.0.1", target.http().port()));
    // Nothing is captured: the comparison is of the exchange itself.
    (void)context.request_debugger->set_paused(true);
    vuru::core::net::HttpClientOptions options;
    direct = vuru::core::net::HttpClient::create(options).value();
  }

  // Blocks until the exchange is over. A failed or empty answer aborts the program, so a broken
  // exchange cannot lower the mean.
  void direct_get(const std::string& path, std::size_t cap) {
    vuru::core::net::HttpRequest request;
    request.method = "GET";
    request.url = target.http().url(path);
    request.max_response_body_bytes = cap;
    auto response = vuru::test::run_to_completion(direct->send(std::move(request)));
    if (!response || response->body.empty()) std::abort();
  }
  // Takes no cap, unlike direct_get(); whatever limit applies comes from the input and the
  // context.
  void composer_get(const std::string& path) {
    auto result = vuru::test::run_to_completion(rx::execute_request(context, ex::get_input(path)));
    if (!result || result->status_code != 200) std::abort();
  }
};

// Wall time of the whole batch divided by `runs`, which must be above zero: 200 calls taking 50 ms
// give 0.25 ms. Reading the clock once per batch keeps its cost out of short calls.
template <class F>
double mean_ms(int runs, F&& f) {
  const auto start = Clock::now();
  for (int i = 0; i < runs; ++i) f();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / runs;
}

void compare(benchmark::State& state, const std::string& path, std::size_t cap, int runs, bool with_memory) {
  Bench bench;
  for (auto _ : state) {
    const double direct = mean_ms(runs, [&] { bench.direct_get(path, cap); });
    // Reset after the direct runs, so their peak does not hide the composer's. The reset peak
    // equals the memory resident now, which makes `before` the baseline for the growth.
    reset_peak_rss();
    const long before = peak_rss_kib();
    const double composer = mean_ms(runs, [&] { bench.composer_get(path); });
    const long peak = peak_rss_kib() - before;
    state.counters["direct_ms"] = direct;
    state.counters["composer_ms"] = composer;
    state.counters["ratio"] = composer / direct;
    if (with_memory) state.counters["peak_growth_mib"] = static_cast<double>(peak) / 1024.0;
  }
}

void BM_RequestExecution_1KiB(benchmark::State& state) { compare(state, "/small", kSmallBytes, 200, false); }
void BM_RequestExecution_16MiB(benchmark::State& state) { compare(state, "/large", kLargeBodyBytes, 10, true); }

// A keep-alive HTTP/1.1 server on 127.0.0.1 with a thread per connection: "/large" answers 1 MiB,
// anything else 1 KiB. Requests carry no body.
class RawTarget {
 public:
  // sin_port stays zero, so the kernel picks a free port and getsockname reads it back. The accept
  // thread starts last, once the socket is listening and port_ is set.
  RawTarget() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 64) != 0) std::abort();
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  // The order matters. Shutting the listener down makes the blocked accept4 fail, and joining the
  // acceptor then guarantees that no connection or thread is added while the lists are walked.
  // Shutting a connection down ends the recv its thread waits in, so the join can return. Holding
  // the mutex during the joins cannot deadlock, because serve() never takes it.
  ~RawTarget() {
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    std::lock_guard lock(mutex_);
    for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
    for (std::thread& t : threads_) t.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  void accept_loop() {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      // Without this, Nagle's algorithm could hold back the last short segment of an answer until
      // the peer acknowledges, adding delay to the measured times.
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      std::lock_guard lock(mutex_);
      connections_.push_back(fd);
      threads_.emplace_back([this, fd] { serve(fd); });
    }
  }
  // Both answers are built once per connection, so a request costs the server a parse and a send,
  // not the filling of a body.
  void serve(int fd) {
    const std::string small = answer(1024);
    const std::string large = answer(1 << 20);
    std::string pending;
    char buffer[16384];
    for (;;) {
      // Receives only when no complete head is pending. A head split over several reads is put
      // together here, and bytes after a head stay for the next round.
      const auto end = pending.find("\r\n\r\n");
      if (end == std::string::npos) {
        const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
        if (got <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      // The space after the path is part of the 11 characters compared, so "/larger" or "/large?x"
      // gets the small answer.
      const bool is_large = pending.compare(0, 11, "GET /large ") == 0;
      pending.erase(0, end + 4);
      if (!send_all(fd, is_large ? large : small)) break;
    }
    ::close(fd);
  }
  static std::string answer(std::size_t bytes) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(bytes) + "\r\n\r\n" +
           std::string(bytes, 'x');
  }
  // send may take only part of the data, so the loop continues from what was accepted.
  // MSG_NOSIGNAL turns a closed peer into an error return, where SIGPIPE would end the benchmark.
  static bool send_all(int fd, const std::string& data) {
    for (std::size_t sent = 0; sent < data.size();) {
      const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  // Guards connections_ and threads_, which the accept thread fills and the destructor walks.
  std::mutex mutex_;
  std::vector<int> connections_;
  std::vector<std::thread> threads_;
};

// Voluntary and forced switches of all threads in the process. The server's threads are therefore
// counted in the figures of whichever client is running.
long context_switches() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw + usage.ru_nivcsw;
}

// The same exchange over one blocking socket: write the request, read head and body.
struct RawClient {
  int fd = -1;
  explicit RawClient(std::uint16_t port) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) std::abort();
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  }
  ~RawClient() { ::close(fd); }
  void get(const std::string& path) {
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) std::abort();
    std::string got;
    // npos means the head is not complete yet. After that it is the full length of the answer: for
    // 1 KiB the blank line is found at 63, so 63 + 4 + 1024 = 1091 bytes are awaited.
    std::size_t need = std::string::npos;
    char buffer[65536];
    while (need == std::string::npos || got.size() < need) {
      const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
      if (n <= 0) std::abort();
      got.append(buffer, static_cast<std::size_t>(n));
      const auto end = got.find("\r\n\r\n");
      if (need == std::string::npos && end != std::string::npos) {
        const auto at = got.find("Content-Length: ");
        // 16 is the length of "Content-Length: "; stoul stops at the carriage return after the
        // digits.
        need = end + 4 + std::stoul(got.substr(at + 16));
      }
    }
  }
};

// Mean microseconds and context switches per request of `count` sequential GETs of `path`.
void sequential_gets(benchmark::State& state, const std::string& path, int count) {
  // Declared first, so it is destroyed last, after both clients.
  RawTarget target;
  auto client = vuru::core::net::HttpClient::create({}).value();
  const std::string url = "http://127.0.0.1:" + std::to_string(target.port()) + path;
  // 2 MiB, above the larger of the two bodies.
  const std::size_t cap = 2 << 20;
  boost::asio::io_context io;
  auto run_client = [&](int n) {
    boost::asio::co_spawn(
        io,
        [&, n]() -> boost::asio::awaitable<void> {
          for (int i = 0; i < n; ++i) {
            vuru::core::net::HttpRequest request;
            request.method = "GET";
            request.url = url;
            request.max_response_body_bytes = cap;
            auto response = co_await client->send(std::move(request));
            if (!response || response->body.empty()) std::abort();
          }
        },
        boost::asio::detached);
    // The previous run() left the context stopped; without restart() the next run() would return
    // at once and the coroutine would not execute.
    io.restart();
    io.run();
  };
  RawClient raw(target.port());
  // Unmeasured warm-up for both clients, so that connection set-up and other first-use costs stay
  // out of the means.
  for (int i = 0; i < 20; ++i) raw.get(path);
  run_client(20);
  for (auto _ : state) {
    long switches = context_switches();
    auto start = Clock::now();
    for (int i = 0; i < count; ++i) raw.get(path);
    const double raw_us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / count;
    const double raw_switches = static_cast<double>(context_switches() - switches) / count;
    // A fresh baseline, so the raw client's switches are not charged to the HttpClient.
    switches = context_switches();
    start = Clock::now();
    run_client(count);
    const double client_us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / count;
    const double client_switches = static_cast<double>(context_switches() - switches) / count;
    // Plain assignment: each iteration overwrites the counters, so the last one's figures are
    // reported.
    state.counters["raw_us"] = raw_us;
    state.counters["client_us"] = client_us;
    state.counters["ratio"] = client_us / raw_us;
    state.counters["raw_csw_per_req"] = raw_switches;
    state.counters["client_csw_per_req"] = client_switches;
  }
}

// Eight coroutines on one io_context share the client, each with its own pooled connection.
void concurrent_gets(benchmark::State& state) {
  constexpr int kCallers = 8;
  constexpr int kEach = 500;
  RawTarget target;
  auto client = vuru::core::net::HttpClient::create({}).value();
  const std::string url = "http://127.0.0.1:" + std::to_string(target.port()) + "/small";
  boost::asio::io_context io;
  // All callers are spawned before run(), which executes them on this one thread. They overlap
  // only where they wait in co_await.
  auto run_all = [&](int each) {
    for (int c = 0; c < kCallers; ++c) {
      boost::asio::co_spawn(
          io,
          [&, each]() -> boost::asio::awaitable<void> {
            for (int i = 0; i < each; ++i) {
              vuru::core::net::HttpRequest request;
              request.method = "GET";
              request.url = url;
              request.max_response_body_bytes = 4096;
              auto response = co_await client->send(std::move(request));
              if (!response) std::abort();
            }
          },
          boost::asio::detached);
    }
    io.restart();
    io.run();
  };
  // Warm-up of 80 requests, ten for each caller, before the clock starts.
  run_all(10);
  for (auto _ : state) {
    const long switches = context_switches();
    const auto start = Clock::now();
    run_all(kEach);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The total is 8 * 500 = 4000 requests; done in 0.2 s, that is 20000 a second.
    state.counters["req_per_s"] = kCallers * kEach / seconds;
    state.counters["csw_per_req"] = static_cast<double>(context_switches() - switches) / (kCallers * kEach);
  }
}

// The small path repeats more often because a single exchange is short and noisy; 100 large
// answers already move 100 MiB per client.
void BM_HttpClient_Sequential_1KiB(benchmark::State& state) { sequential_gets(state, "/small", 2000); }
void BM_HttpClient_Sequential_1MiB(benchmark::State& state) { sequential_gets(state, "/large", 100); }
void BM_HttpClient_Concurrent8_1KiB(benchmark::State& state) { concurrent_gets(state); }

// The iteration counts are fixed because each iteration runs its own batch of requests. The
// library's own time covers that whole batch, for the sequential cases both clients together, so
// the counters are the figures to compare.
BENCHMARK(BM_HttpClient_Sequential_1KiB)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HttpClient_Sequential_1MiB)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HttpClient_Concurrent8_1KiB)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RequestExecution_1KiB)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RequestExecution_16MiB)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
