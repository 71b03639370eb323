// The request composer's LOCAL_DIRECT execution against a direct pooled HttpClient request to the
// same loopback target: a 1 KiB GET and a 16 MiB answer. Reports the mean time of each and the
// composer/direct ratio, and for the 16 MiB case the growth of the process's peak resident memory
// during the composer runs (the peak is reset first through /proc/self/clear_refs).

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string>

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

constexpr std::size_t kSmallBytes = 1024;
constexpr std::size_t kLargeBytes = 16 * 1024 * 1024;

// Peak resident set in KiB (VmHWM).
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Bench {
  vuru::test::FakeService target;
  rx::RequestExecutionContext context{std::make_shared<vuru::core::project_tree::ProjectTreeCache>(),
                                      vuru::core::capture::RequestDebugger::new_default(), nullptr, {}};
  std::shared_ptr<vuru::core::net::HttpClient> direct;

  Bench() {
    target.rest().answer({"GET", "/small"}, vuru::test::FakeAnswer::text(std::string(kSmallBytes, 's')));
    target.rest().answer({"GET", "/large"}, vuru::test::FakeAnswer::text(std::string(kLargeBytes, 'l')));
    (void)vuru::core::project_tree::store_fetched_tree(*context.project_tree, ex::execution_tree("127.0.0.1", target.http().port()));
    // Nothing is captured: the comparison is of the exchange itself.
    (void)context.request_debugger->set_paused(true);
    vuru::core::net::HttpClientOptions options;
    direct = vuru::core::net::HttpClient::create(options).value();
  }

  void direct_get(const std::string& path, std::size_t cap) {
    vuru::core::net::HttpRequest request;
    request.method = "GET";
    request.url = target.http().url(path);
    request.max_response_body_bytes = cap;
    auto response = vuru::test::run_to_completion(direct->send(std::move(request)));
    if (!response || response->body.empty()) std::abort();
  }
  void composer_get(const std::string& path) {
    auto result = vuru::test::run_to_completion(rx::execute_request(context, ex::get_input(path)));
    if (!result || result->status_code != 200) std::abort();
  }
};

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
void BM_RequestExecution_16MiB(benchmark::State& state) { compare(state, "/large", kLargeBytes, 10, true); }

BENCHMARK(BM_RequestExecution_1KiB)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RequestExecution_16MiB)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
