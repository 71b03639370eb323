// Document versions: a checkpoint with upload of 1, 16 and 60 MiB workspaces against the fake
// service's TLS listener (its stages and the peak resident size) against a direct PUT of the same
// sealed bytes to the same object store; a portal hit against a cold snapshot build with 10 and
// 5 000 local versions; and 100 concurrent cold GETs, which must make a single build. Each figure
// is printed with its ratio to the baseline measured in the same run. The fake runs in this
// process and keeps every request body, so the resident sizes include its copies; the growth over
// the size at the start of each step is printed beside the peak.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/sized_workspace.hpp"
#include "core/api_document/files.hpp"
#include "core/api_document/portal_publish.hpp"
#include "core/api_document/portal_serving.hpp"
#include "core/api_document/version_upload.hpp"
#include "tests/api_document/document_flow_fixture.hpp"

namespace {

namespace api_document = vuru::core::api_document;
using vuru::core::Uuid;
using vuru::test::run_to_completion;
using VersionsClock = std::chrono::steady_clock;

double versions_seconds(VersionsClock::time_point from, VersionsClock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Resets the peak resident size of this process to its current size (Linux 4.0 and later).
void versions_reset_peak_rss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

// A size line of /proc/self/status ("VmHWM:", "VmRSS:"), in MiB.
double status_mib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::stod(line.substr(field.size())) / 1024.0;
  }
  return 0;
}
// The peak resident size since the last reset, in MiB.
double peak_rss_mib() { return status_mib("VmHWM:"); }

class DocumentVersionsRun final : public api_document::test::DocumentFlowTest {
 public:
  void run() {
    SetUp();
    renderer_ = [this](const boost::json::value& workspace, const vuru::core::document_exchange::PortalPageInfo& info)
        -> vuru::core::CoreResult<api_document::PortalRendering> {
      ++renders_;
      return api_document::PortalRendering{
          "<html>" + info.project_name + "|" + std::to_string(workspace.at("operations").as_array().size()) + "</html>",
          "default-src 'none'", R"({"openapi":"3.1.0"})"};
    };
    for (std::size_t mib : {1, 16, 60}) checkpoint_against_put(mib);
    portal();
    TearDown();
  }
  void TestBody() override {}

 private:
  std::optional<api_document::DocumentLocalVersion> checkpoint(bool upload) {
    api_document::DocumentCheckpointCommandRequest request;
    request.version_kind = 3;
    request.request_cloud_upload = upload;
    auto version = run_to_completion(api_document::upload_new_version(*service_, identity(), project_, request));
    if (!version) {
      std::printf("checkpoint failed: %s\n", version.error().display().c_str());
      return std::nullopt;
    }
    return *version;
  }

  void checkpoint_against_put(std::size_t mib) {
    auto saved = service_->save_workspace(user_, project_, vuru::bench::sized_workspace(project_, mib * 1024 * 1024, 'v'));
    if (!saved) {
      std::printf("%2zu MiB: save failed: %s\n", mib, saved.error().display().c_str());
      return;
    }
    std::atomic<std::int64_t> registered{0};
    docs_->on_register([&registered] { registered.store(VersionsClock::now().time_since_epoch().count()); });
    versions_reset_peak_rss();
    const double checkpoint_base = status_mib("VmRSS:");
    const auto t0 = VersionsClock::now();
    const auto version = checkpoint(true);
    const auto t1 = VersionsClock::now();
    const double checkpoint_rss = peak_rss_mib();
    docs_->on_register({});
    if (!version) return;
    const VersionsClock::time_point at_register{VersionsClock::duration(registered.load())};

    // The same sealed bytes, PUT once by the same HTTP client to the same object store.
    auto bytes = api_document::read_file(service_->version_file_path(user_, project_, version->version_id));
    if (!bytes) return;
    vuru::core::net::HttpRequest put;
    put.method = "PUT";
    put.url = fake_.https().url("/objects/" + project_.to_string() + "/" + Uuid::v4().value().to_string() +
                                "?signature=fake-signature");
    put.headers = {{"Content-Type", "application/octet-stream"}};
    put.body = std::move(*bytes);
    put.total_timeout = std::chrono::seconds(120);
    const std::size_t object_bytes = put.body->size();
    versions_reset_peak_rss();
    const double put_base = status_mib("VmRSS:");
    const auto p0 = VersionsClock::now();
    auto sent = run_to_completion(service_->http_client()->send(std::move(put)));
    const double put_seconds = versions_seconds(p0, VersionsClock::now());
    const double put_rss = peak_rss_mib();
    if (!sent || sent->status != 200) {
      std::printf("%2zu MiB: direct PUT failed\n", mib);
      return;
    }
    const double total = versions_seconds(t0, t1);
    const double local = versions_seconds(t0, at_register);
    const double network = versions_seconds(at_register, t1);
    std::printf(
        "%2zu MiB checkpoint (object %.1f MiB)  total %.3f s = until registration %.3f s + registration to end %.3f s"
        "  peak RSS %.0f MiB (+%.0f) | direct PUT %.3f s  peak RSS %.0f MiB (+%.0f) | ratio time %.2f  RSS growth %.2f\n",
        mib, static_cast<double>(object_bytes) / (1024.0 * 1024.0), total, local, network, checkpoint_rss,
        checkpoint_rss - checkpoint_base, put_seconds, put_rss, put_rss - put_base, total / put_seconds,
        (checkpoint_rss - checkpoint_base) / std::max(put_rss - put_base, 1.0));
  }

  vuru::core::tunnel_http::PortalRequest portal_get(const Uuid& version) {
    vuru::core::tunnel_http::PortalRequest r;
    r.method = "GET";
    r.public_path_and_query = "/_vexlin-doc/document.json";
    r.project_id = project_.to_string();
    r.document_id = docs_->document_id();
    r.document_version_id = version.to_string();
    r.document_portal_revision = docs_->portal_revision();
    return r;
  }

  // Pads the local version list to `count` entries with copies of the published one.
  bool pad_versions(std::size_t count) {
    auto m = service_->load_local_metadata(user_, project_);
    if (!m) return false;
    const auto model = m->versions.front();
    while (m->versions.size() < count) {
      auto copy = model;
      copy.version_id = Uuid::v4().value();
      m->versions.push_back(std::move(copy));
    }
    return static_cast<bool>(service_->save_local_metadata(*m));
  }

  void portal() {
    auto saved = service_->save_workspace(user_, project_, vuru::bench::sized_workspace(project_, 1024 * 1024, 'v'));
    if (!saved) return;
    const auto version = checkpoint(true);
    if (!version) return;
    auto published = run_to_completion(
        api_document::publish_local_version(service_, identity(), project_, version->version_id, renderer_));
    if (!published) {
      std::printf("publish failed: %s\n", published.error().display().c_str());
      return;
    }
    api_document::DocumentPortalServer server(service_, renderer_);
    const auto request = portal_get(version->version_id);
    for (std::size_t versions : {std::size_t{10}, std::size_t{5000}}) {
      if (!pad_versions(versions)) {
        std::printf("could not pad the version list to %zu\n", versions);
        return;
      }
      constexpr int kHits = 50;
      constexpr int kColds = 5;
      if (!server.serve(user_, request, 1 << 24)) return;  // warm
      auto h0 = VersionsClock::now();
      for (int i = 0; i < kHits; ++i) (void)server.serve(user_, request, 1 << 24);
      const double hit = versions_seconds(h0, VersionsClock::now()) / kHits;
      double cold = 0;
      for (int i = 0; i < kColds; ++i) {
        service_->clear_caches();
        const auto c0 = VersionsClock::now();
        auto served = server.serve(user_, request, 1 << 24);
        cold += versions_seconds(c0, VersionsClock::now());
        if (!served || served->status != 200) {
          std::printf("cold portal GET failed\n");
          return;
        }
      }
      cold /= kColds;
      std::printf("portal, %4zu local versions  hit %.3f ms | cold build %.3f ms | ratio %.4f\n", versions, hit * 1e3,
                  cold * 1e3, hit / cold);
    }

    service_->clear_caches();
    renders_ = 0;
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    const auto t0 = VersionsClock::now();
    for (int i = 0; i < 100; ++i) {
      threads.emplace_back([&] {
        auto served = server.serve(user_, request, 1 << 24);
        if (served && served->status == 200) ++ok;
      });
    }
    for (auto& t : threads) t.join();
    std::printf("100 concurrent cold GETs: %d answered 200, %d snapshot build(s), %.3f ms in all\n", ok.load(),
                renders_.load(), versions_seconds(t0, VersionsClock::now()) * 1e3);
  }

  api_document::PortalRenderer renderer_;
  std::atomic<int> renders_{0};
};

void BM_DocumentVersions(benchmark::State& state) {
  for (auto _ : state) DocumentVersionsRun{}.run();
}
BENCHMARK(BM_DocumentVersions)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
