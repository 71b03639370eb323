// Capture: recording with large bodies into a full store, searching and filtering a full store,
// and the detail view of a large JSON body, each against a plain baseline measured in the same
// run (cutting the same previews into a vector, a bare substring scan of the paths, parsing the
// body once), printed as ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>

#include "core/capture/detail_view.hpp"
#include "core/capture/request_debugger.hpp"
#include "core/capture/search.hpp"

namespace {

namespace capture = vuru::core::capture;
using vuru::core::Timestamp;
using vuru::core::Uuid;
using Clock = std::chrono::steady_clock;

constexpr int kCaptureProjects = 5;
constexpr std::size_t kLargeBody = 300 * 1000;
constexpr int kSamples = 400;

Uuid bench_id(int n) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "0190a0b0-0000-7000-8000-%012d", n);
  return Uuid::parse(buffer).value();
}

capture::CaptureRecordStart bench_start(int n, const std::string& body_preview_source,
                                        const capture::RequestDebugger& debugger) {
  capture::CaptureRecordStart s;
  s.request_id = "tunnel-" + std::to_string(n);
  s.method = n % 3 == 0 ? "POST" : "GET";
  s.public_scheme = "https";
  s.public_host = "app" + std::to_string(n % kCaptureProjects) + ".example.test";
  s.public_path_and_query = "/api/v1/items/" + std::to_string(n) + "?page=" + std::to_string(n % 7);
  s.upstream_path_and_query = s.public_path_and_query;
  s.source_ip = "203.0.113." + std::to_string(n % 200);
  s.target_scheme = "http";
  s.target_host = "127.0.0.1";
  s.target_port = 8080;
  s.upstream_host = "127.0.0.1:8080";
  s.request_headers = {{"content-type", "application/json"}, {"user-agent", "bench"}};
  s.request_body = debugger.body_preview(body_preview_source);
  s.project_id = bench_id(n % kCaptureProjects);
  s.domain_id = bench_id(900000);
  s.billable = true;
  return s;
}

// Records one request and its answer, as the forwarding paths do.
void record_one(capture::RequestDebugger& debugger, int n, const std::string& request_body,
                const std::string& response_body) {
  const auto id = debugger.begin_record(bench_start(n, request_body, debugger));
  capture::CaptureResponseCompletion done;
  done.status_code = 200;
  done.response_headers = {{"content-type", "application/json"}};
  done.response_body = debugger.body_preview(response_body);
  if (id) debugger.complete_with_response(*id, std::move(done));
}

double percentile_of(std::vector<double> samples, double p) {
  std::sort(samples.begin(), samples.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1));
  return samples[index];
}

template <class Step>
std::vector<double> time_each(int count, Step&& step) {
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const auto t0 = Clock::now();
    step(i);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  return us;
}

std::string large_json(std::size_t bytes) {
  std::string text = "{\"items\":[";
  for (int i = 0; text.size() + 64 < bytes; ++i) {
    if (i > 0) text += ',';
    text += "{\"id\":" + std::to_string(i) + ",\"name\":\"item number " + std::to_string(i) + "\",\"ok\":true}";
  }
  text += "]}";
  return text;
}

void BM_Capture(benchmark::State& state) {
  const std::string request_body(kLargeBody, 'q');
  const std::string response_body(kLargeBody, 'r');
  for (auto _ : state) {
    auto debugger = capture::RequestDebugger::new_default();
    // Fill the store to its record limit first, so every new record evicts one.
    for (int n = 0; n < 500; ++n) record_one(*debugger, n, request_body, response_body);

    // Recording against cutting the same two previews into a ring of the same size.
    const auto recorded = time_each(kSamples, [&](int i) { record_one(*debugger, 1000 + i, request_body, response_body); });
    // The ring's slots are filled once beforehand, so the baseline copies bytes into memory it
    // already holds: no allocation and no first-touch page faults per cut.
    const std::size_t cut = debugger->body_preview_limit();
    std::vector<std::string> ring(500);
    for (auto& slot : ring) slot.assign(cut, '\0');
    const auto baseline_cut = time_each(kSamples, [&](int i) {
      ring[static_cast<std::size_t>(i) % ring.size()].assign(request_body, 0, cut);
      ring[static_cast<std::size_t>(i + 1) % ring.size()].assign(response_body, 0, cut);
      benchmark::DoNotOptimize(ring.data());
    });
    std::printf("record 300 KB bodies, full store   p50 %.1f us p99 %.1f us | preview cut p50 %.1f us p99 %.1f us"
                " | ratio p50 %.2f\n",
                percentile_of(recorded, 0.5), percentile_of(recorded, 0.99), percentile_of(baseline_cut, 0.5),
                percentile_of(baseline_cut, 0.99), percentile_of(recorded, 0.5) / percentile_of(baseline_cut, 0.5));
    state.counters["record_p50_ratio"] = percentile_of(recorded, 0.5) / percentile_of(baseline_cut, 0.5);

    // Search and project filter over the full store against a substring scan of its paths.
    const auto summaries = debugger->store().list_summaries().value();
    std::vector<std::string> paths;
    for (const auto& s : summaries) paths.push_back(s.display_path);
    capture::CaptureQuery search;
    search.search = "items/12";
    search.limit = 50;
    capture::CaptureQuery by_project;
    by_project.project_id = bench_id(3);
    by_project.limit = 50;
    const auto searched = time_each(kSamples, [&](int) {
      benchmark::DoNotOptimize(capture::list_captures(debugger->store(), search));
    });
    const auto filtered = time_each(kSamples, [&](int) {
      benchmark::DoNotOptimize(capture::list_captures(debugger->store(), by_project));
    });
    const auto scanned = time_each(kSamples, [&](int) {
      std::size_t hits = 0;
      for (const auto& path : paths) hits += path.find("items/12") != std::string::npos ? 1 : 0;
      benchmark::DoNotOptimize(hits);
    });
    std::printf("capture_list search, %zu records   p50 %.1f us p99 %.1f us | path scan p50 %.1f us p99 %.1f us"
                " | ratio p50 %.1f\n",
                summaries.size(), percentile_of(searched, 0.5), percentile_of(searched, 0.99), percentile_of(scanned, 0.5),
                percentile_of(scanned, 0.99), percentile_of(searched, 0.5) / percentile_of(scanned, 0.5));
    std::printf("capture_list project filter        p50 %.1f us p99 %.1f us | ratio p50 %.1f\n", percentile_of(filtered, 0.5),
                percentile_of(filtered, 0.99), percentile_of(filtered, 0.5) / percentile_of(scanned, 0.5));
    state.counters["search_p99_ms"] = percentile_of(searched, 0.99) / 1000.0;
    state.counters["search_p50_ratio"] = percentile_of(searched, 0.5) / percentile_of(scanned, 0.5);
    state.counters["filter_p50_ratio"] = percentile_of(filtered, 0.5) / percentile_of(scanned, 0.5);

    // The detail view of a 256 KiB JSON body against one parse of the same body.
    const std::string json_body = large_json(256 * 1024);
    capture::CaptureRecord record = debugger->get_record(summaries.front().capture_id).value().value();
    record.response_body = capture::CaptureBody{json_body, json_body.size(), false};
    const auto detailed = time_each(100, [&](int) { benchmark::DoNotOptimize(capture::build_detail_view(record)); });
    const auto parsed = time_each(100, [&](int) { benchmark::DoNotOptimize(boost::json::parse(json_body)); });
    std::printf("detail of a 256 KiB JSON body      p50 %.1f us | json parse p50 %.1f us | ratio %.2f\n",
                percentile_of(detailed, 0.5), percentile_of(parsed, 0.5), percentile_of(detailed, 0.5) / percentile_of(parsed, 0.5));
    state.counters["detail_p50_ratio"] = percentile_of(detailed, 0.5) / percentile_of(parsed, 0.5);
  }
}

BENCHMARK(BM_Capture)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
