// API documents: saving and loading 1, 16 and 60 MiB workspaces through the document service
// against sealing and writing the same bytes alone, and a verified project content copy of 10k
// files (copy plus two fingerprints) and a fingerprint plus workspace move of 10k files, each
// against a plain recursive copy, each printed as a ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/sized_workspace.hpp"
#include "core/api_document/files.hpp"
#include "core/api_document/model.hpp"
#include "core/api_document/package.hpp"
#include "core/api_document/service.hpp"
#include "core/content_workspace/layout.hpp"
#include "platform/credential_store_in_memory.hpp"

namespace {

namespace api_document = vuru::core::api_document;
namespace content_workspace = vuru::core::content_workspace;
namespace fs = std::filesystem;
using vuru::core::Uuid;
using Clock = std::chrono::steady_clock;

// Runs one untimed setup, then a single timed pass that goes through the document sizes first and
// the file tree after them. The service and the baseline's key storage read the same in-memory
// credential store, so the key saved at the start must be there before either of them seals
// anything. The file part depends on its order: the plain copy made for the first ratio is renamed
// into the workspace and becomes the content that is fingerprinted and moved for the second.
constexpr std::string_view kBenchOrigin = "https://api.bench.test";

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

void BM_ApiDocument(benchmark::State& state) {
  // The fresh UUID keeps a directory left by an interrupted run from colliding with this one. It
  // lies under the current directory, so the disk being measured is that of the working directory.
  const auto app = fs::current_path() / ("api-document-bench-" + Uuid::v4().value().to_string());
  auto workspace = content_workspace::ContentWorkspace::open_for_environment(app, "production").value();
  auto store = std::make_shared<vuru::platform::InMemoryCredentialStore>();
  const auto user = Uuid::v4().value();
  const auto project = Uuid::v4().value();
  const auto keyring = Uuid::v4().value();
  std::array<std::uint8_t, 32> key{};
  key.fill(5);
  (void)vuru::core::document_keyring::save_master_key({*store, kBenchOrigin}, user, keyring, 1,
                                                      vuru::core::document_keyring::Secret32{std::span<const std::uint8_t, 32>(key)});
  api_document::ApiDocumentService service(workspace, store, std::string(kBenchOrigin));
  workspace->ensure_project_directory(user, project, "bench").value();
  const vuru::core::document_keyring::KeyStorage keys{*store, kBenchOrigin};

  for (auto _ : state) {
    for (std::size_t mib : {1, 16, 60}) {
      const auto ws = vuru::bench::sized_workspace(project, mib * 1024 * 1024, 'd');
      // The text is made before the clock starts, so the baseline pays for sealing and writing but
      // not for serializing. The service is handed the workspace itself.
      const auto text = api_document::canonical_json_text(ws).value();
      auto t0 = Clock::now();
      service.save_workspace(user, project, ws).value();
      const double saved = seconds_since(t0);
      t0 = Clock::now();
      // The result is dropped, but value() still matters: on an error it asserts or throws, so a
      // failed load is not reported as a fast one.
      service.load_workspace(user, project).value();
      const double loaded = seconds_since(t0);
      t0 = Clock::now();
      const auto sealed = api_document::encrypt_package(&keys, {user, project, "workspace"}, text).value();
      // Written beside the workspace, not through it, and replaced at the next size.
      api_document::write_file_atomic(app / "baseline.vxedoc", sealed.package_bytes).value();
      const double baseline = seconds_since(t0);
      std::printf("%2zu MiB workspace  save %.3f s  load %.3f s | seal+write %.3f s | ratio save %.2f load %.2f\n", mib,
                  saved, loaded, baseline, saved / baseline, loaded / baseline);
      // The size is part of the counter's name, which gives save_ratio_1, save_ratio_16 and
      // save_ratio_60. A save of 0.6 s against a baseline of 0.4 s is reported as 1.5.
      state.counters["save_ratio_" + std::to_string(mib)] = saved / baseline;
      state.counters["load_ratio_" + std::to_string(mib)] = loaded / baseline;
    }

    const auto source = app / "tree";
    // Spreads the files over 100 directories of 100 files: number 250 becomes d50/f250. With 512
    // bytes in each file the cost lies in handling many files more than in moving bytes. The
    // temporary stream closes at the end of its statement, so the contents are written out before
    // the copies start.
    for (int i = 0; i < 10000; ++i) {
      const auto dir = source / ("d" + std::to_string(i % 100));
      fs::create_directories(dir);
      std::ofstream(dir / ("f" + std::to_string(i))) << std::string(512, 'x');
    }
    auto t0 = Clock::now();
    content_workspace::copy_project_content(source, app / "verified").value();
    const double verified = seconds_since(t0);
    t0 = Clock::now();
    fs::copy(source, app / "plain", fs::copy_options::recursive);
    const double plain = seconds_since(t0);
    std::printf("10k files  verified copy %.3f s | plain recursive copy %.3f s | ratio %.2f\n", verified, plain,
                verified / plain);
    state.counters["verified_copy_ratio"] = verified / plain;

    // The same files inside the workspace: the preflight's fingerprint plus the move, against a
    // plain recursive copy of the tree.
    fs::rename(app / "plain", workspace->root() / "bench-files");
    // The rename above stays outside the interval. Fingerprint and move share one interval, so the
    // ratio covers their sum.
    t0 = Clock::now();
    workspace->root_fingerprint().value();
    workspace->migrate_to((app / "moved" / "workspace").string()).value();
    const double migrated = seconds_since(t0);
    t0 = Clock::now();
    fs::copy(workspace->root(), app / "plain-workspace", fs::copy_options::recursive);
    const double plain_workspace = seconds_since(t0);
    std::printf("10k files  fingerprint+migrate %.3f s | plain recursive copy %.3f s | ratio %.2f\n", migrated,
                plain_workspace, migrated / plain_workspace);
    state.counters["fingerprint_migrate_ratio"] = migrated / plain_workspace;
  }
  fs::remove_all(app);
}

// One iteration is required: a second pass would find plain-workspace already filled, and fs::copy
// without an overwrite option fails on existing files.
BENCHMARK(BM_ApiDocument)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
