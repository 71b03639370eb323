// A control-plane write with its tree refresh, store and broadcast against the bare decode of the
// same tree, for an account of 2,000 projects with 10,000 domains served by the fake service.
// The write is a POST answered by the fake, then the tree is fetched over HTTP, decoded, indexed
// into the cache and turned into the project-tree event's payload and sent on an event channel
// with one receiver. Reports both mean times, the write/decode ratio and the growth of the peak
// resident memory during the write runs (reset first through /proc/self/clear_refs).

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string>

#include "core/control_plane/refresh.hpp"
#include "core/json/json.hpp"
#include "core/net/http_client.hpp"
#include "core/project_tree/cache.hpp"
#include "desktop/events/app_event.hpp"
#include "tests/common/async.hpp"
#include "tests/fake_service/fake_service.hpp"

namespace {

namespace pt = vuru::core::project_tree;
namespace cp = vuru::core::control_plane;
using Clock = std::chrono::steady_clock;

// Builds one large tree as JSON text and uses it twice: decoded straight from memory, and served
// by the fake for the whole path from write to event. TreeBench holds the service, client, cache
// and event channel for the entire benchmark, so their setup is not timed. The decode runs come
// first and the peak-memory mark is reset after them, which keeps their memory out of the growth
// reported for the writes. A step that fails aborts the process, so a broken run yields no
// figures.
constexpr int kProjects = 2000;
constexpr int kDomainsPerProject = 5;

// Reads the kernel's high-water mark of resident memory. From "VmHWM:   204800 kB" the
// six-character label is cut, and stol skips the blanks and stops before the unit, giving 204800.
// Returns 0 when the line is absent.
long tree_bench_peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// On Linux, writing 5 here lowers the high-water mark to the current resident size. The temporary
// stream flushes as it is destroyed, so the reset has been requested by the time the function
// returns.
void tree_bench_reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Names follow from the indexes, so project 12's domain 3 gets the slug p12-3 and the host
// p12-3.vuru.test. The ids are random, so the text differs between runs of the program.
std::string large_tree_json() {
  pt::ProjectTree tree;
  tree.config_revision = 1;
  tree.project_host_suffix = "vuru.test";
  const auto when = vuru::core::Timestamp::from_unix(1'700'000'000);
  for (int p = 0; p < kProjects; ++p) {
    pt::Project project;
    project.id = vuru::core::Uuid::v4().value();
    project.name = "project " + std::to_string(p);
    project.slug = "p" + std::to_string(p);
    project.enabled = true;
    project.status = 1;
    project.activation.status = 3;
    project.created_at = project.updated_at = when;
    for (int d = 0; d < kDomainsPerProject; ++d) {
      pt::ProjectDomain domain;
      domain.id = vuru::core::Uuid::v4().value();
      domain.domain_type = 1;
      domain.domain_slug = project.slug + "-" + std::to_string(d);
      domain.hostname = *domain.domain_slug + ".vuru.test";
      domain.status = pt::kDomainStatusUsable;
      domain.upstream_host_mode = 1;
      domain.created_at = domain.updated_at = when;
      project.domains.push_back(std::move(domain));
    }
    tree.projects.push_back(std::move(project));
  }
  pt::ProjectTreeDevice device;
  device.id = vuru::core::Uuid::v4().value();
  device.installation_id = vuru::core::Uuid::v4().value();
  device.name = "dev";
  device.status = 1;
  device.is_current = true;
  tree.devices.push_back(device);
  return vuru::core::json::to_text(tree).value();
}

// Members are initialized in the order they are declared: events must stay above receiver, which
// subscribes to it, and tree_text is ready before the constructor registers it as an answer.
struct TreeBench {
  vuru::test::FakeService service;
  std::string tree_text = large_tree_json();
  std::shared_ptr<vuru::core::net::HttpClient> client =
      vuru::core::net::HttpClient::create(vuru::core::net::HttpClientOptions{}).value();
  std::shared_ptr<pt::ProjectTreeCache> cache = std::make_shared<pt::ProjectTreeCache>();
  vuru::desktop::events::EventSender events{vuru::desktop::events::kEventChannelCapacity};
  vuru::desktop::events::EventReceiver receiver = events.subscribe();

  TreeBench() {
    service.rest().answer({"GET", "/api/v1/project-tree"}, vuru::test::FakeAnswer::json(tree_text));
    service.rest().answer({"POST", "/api/v1/project-groups"}, vuru::test::FakeAnswer::json("{}", 201));
  }

  // The coroutine uses members through this, so the TreeBench must outlive it. The body limit is
  // set to 64 MiB to leave room for the large tree, and the decoded tree is moved out of its
  // result, not copied.
  boost::asio::awaitable<vuru::core::CoreResult<pt::ProjectTree>> fetch() {
    vuru::core::net::HttpRequest request;
    request.method = "GET";
    request.url = service.http().url("/api/v1/project-tree");
    request.max_response_body_bytes = 64 * 1024 * 1024;
    auto response = co_await client->send(std::move(request));
    if (!response) std::abort();
    auto tree = vuru::core::json::from_text<pt::ProjectTree>(response->body);
    if (!tree) std::abort();
    co_return std::move(tree).value();
  }

  // Everything from the POST to the received event counts towards the write time.
  // run_to_completion finishes the refresh before this returns, so the lambda's captured this
  // stays valid.
  void write_with_refresh() {
    vuru::core::net::HttpRequest post;
    post.method = "POST";
    post.url = service.http().url("/api/v1/project-groups");
    post.body = R"({"expected_config_revision":1,"parent_id":null,"name":"g","sort_order":0})";
    post.max_response_body_bytes = 1024;
    if (!vuru::test::run_to_completion(client->send(std::move(post)))) std::abort();
    cp::ProjectTreeHandles handles{[this] { return fetch(); }, cache};
    auto sync = vuru::test::run_to_completion(cp::refresh_tree_after_write(std::move(handles)));
    if (!sync.project_tree) std::abort();
    auto payload = vuru::core::json::to_value(*sync.project_tree);
    if (!payload) std::abort();
    events.send(vuru::desktop::events::AppEvent::of(vuru::desktop::events::EventKind::project_tree, std::move(*payload)));
    // Empties the receiver so that events do not pile up over the repeated runs and add to the
    // measured memory.
    while (receiver.try_recv()) {
    }
  }

  // Decodes from memory with no HTTP involved. Checking the project count confirms that the whole
  // tree was read.
  void bare_decode() {
    auto tree = vuru::core::json::from_text<pt::ProjectTree>(tree_text);
    if (!tree || tree->projects.size() != kProjects) std::abort();
  }
};

// Reads the clock once around all runs and divides: 10 runs taking 250 ms give 25. runs must be
// above zero.
template <class F>
double tree_bench_mean_ms(int runs, F&& f) {
  const auto start = Clock::now();
  for (int i = 0; i < runs; ++i) f();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / runs;
}

void BM_ControlPlaneWriteAgainstDecode(benchmark::State& state) {
  TreeBench bench;
  for (auto _ : state) {
    const double decode = tree_bench_mean_ms(10, [&] { bench.bare_decode(); });
    tree_bench_reset_peak_rss();
    // Must follow the reset, so that the starting point is the current size and not an earlier
    // peak.
    const long before = tree_bench_peak_rss_kib();
    const double write = tree_bench_mean_ms(10, [&] { bench.write_with_refresh(); });
    // Growth in KiB, not the peak itself: from 204800 to 256000 is 51200, reported below as 50
    // MiB.
    const long peak = tree_bench_peak_rss_kib() - before;
    state.counters["tree_bytes"] = static_cast<double>(bench.tree_text.size());
    state.counters["decode_ms"] = decode;
    state.counters["write_ms"] = write;
    state.counters["ratio"] = write / decode;
    state.counters["peak_growth_mib"] = static_cast<double>(peak) / 1024.0;
  }
}

BENCHMARK(BM_ControlPlaneWriteAgainstDecode)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
