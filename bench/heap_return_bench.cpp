// Memory after a peak under the desktop's heap settings: a generated 5 MB OpenAPI description
// imported on six long-lived threads in turn, as the desktop's workers would, each result released
// at once; then the same threads each building twelve replies of 1 MiB and releasing them. Each run
// is a process of its own: with the settings the desktop had (every thread's arena keeping 64 MiB,
// nothing given back), with those and HeapGiveBack::check (the desktop's periodic give-back), and
// with keep_freed_heap_memory_in_desktop and the give-back. Prints the RSS over the start after
// the work and after the give-back, with the machine's load. The goal: back within 40 MB.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "core/common/heap_give_back.hpp"
#include "core/common/heap_settings.hpp"
#include "core/document_exchange/import_pipeline.hpp"

namespace {

namespace dx = vuru::core::document_exchange;

double resident_mb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

std::string machine_load() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// About `bytes` of OpenAPI 3.0 JSON: operations with parameters, bodies and answers referring to
// a few hundred schemas, each operation's description padded.
std::string five_mb_description(std::size_t bytes) {
  constexpr std::size_t kOperations = 2000;
  constexpr std::size_t kSchemas = 300;
  std::string schemas;
  for (std::size_t i = 0; i < kSchemas; ++i) {
    if (i != 0) schemas += ",";
    schemas += "\"M" + std::to_string(i) + "\":{\"type\":\"object\",\"required\":[\"id\"],\"properties\":{"
               "\"id\":{\"type\":\"string\"},\"size\":{\"type\":\"integer\"},"
               "\"peer\":{\"$ref\":\"#/components/schemas/M" +
               std::to_string((i + 1) % kSchemas) + "\"}}}";
  }
  const std::string padding(bytes / kOperations > 600 ? bytes / kOperations - 600 : 0, 'p');
  std::string paths;
  for (std::size_t i = 0; i < kOperations; ++i) {
    if (i != 0) paths += ",";
    const std::string ref = "{\"$ref\":\"#/components/schemas/M" + std::to_string(i % kSchemas) + "\"}";
    paths += "\"/items" + std::to_string(i) + "/{id}\":{\"put\":{\"operationId\":\"put" + std::to_string(i) +
             "\",\"description\":\"" + padding +
             "\",\"parameters\":[{\"name\":\"id\",\"in\":\"path\",\"required\":true,\"schema\":{\"type\":\"string\"}}],"
             "\"requestBody\":{\"content\":{\"application/json\":{\"schema\":" + ref + "}}},"
             "\"responses\":{\"200\":{\"description\":\"ok\",\"content\":{\"application/json\":{\"schema\":" + ref +
             "}}}}}}";
  }
  return "{\"openapi\":\"3.0.3\",\"info\":{\"title\":\"Heap\",\"version\":\"1\"},\"paths\":{" + paths +
         "},\"components\":{\"schemas\":{" + schemas + "}}}";
}

// Replies of 1 MiB built on a worker and released once sent: the freed memory gathers at the top of
// the worker's arena.
bool build_replies() {
  std::vector<std::string> replies;
  for (int i = 0; i < 12; ++i) replies.emplace_back(1024 * 1024, static_cast<char>('a' + i));
  return replies.size() == 12;
}

// One run of a workload under `settings`, in a process of its own (the allocator's settings and
// arenas are process-wide): six long-lived threads each run it in turn, as the desktop's workers
// would, each releasing what it made.
template <class Work>
void peaks_after(const char* label, void (*settings)(), bool gives_back, const char* what, Work work) {
  settings();
  vuru::core::HeapGiveBack give_back;
  if (gives_back) (void)give_back.check();  // what the start left freed
  const double start_mb = resident_mb();
  // The threads stay until the end: an ended thread's arena would go to the next thread started.
  std::promise<void> end;
  const std::shared_future<void> ended = end.get_future().share();
  std::vector<std::thread> workers;
  double kept_mb = 0;
  for (int import = 1; import <= 6; ++import) {
    std::promise<bool> done;
    auto result = done.get_future();
    workers.emplace_back([&, done = std::move(done)]() mutable {
      done.set_value(work());
      ended.wait();
    });
    if (!result.get()) {
      std::printf("%s: %s failed\n", label, what);
      std::fflush(stdout);
      std::_Exit(1);
    }
    kept_mb = resident_mb() - start_mb;
  }
  std::printf("%s: after 6 threads' %s, each released: %+.1f MB over the start\n", label, what, kept_mb);
  if (gives_back) {
    const bool trimmed = give_back.check();
    const double after_mb = resident_mb() - start_mb;
    std::printf("%s: after the give-back (%s): %+.1f MB over the start; goal within 40 MB: %s\n", label,
                trimmed ? "trimmed" : "nothing to trim", after_mb, after_mb <= 40 ? "met" : "not met");
  }
  std::fflush(stdout);
  end.set_value();
  for (auto& worker : workers) worker.join();
}

void BM_HeapAfterImportPeak(benchmark::State& state) {
  const std::string description = five_mb_description(5500 * 1000);
  for (auto _ : state) {
    std::printf("machine load: %s\n", machine_load().c_str());
    std::fflush(stdout);
    const auto project = vuru::core::Uuid::v4().value();
    const auto import = [&] {
      return static_cast<bool>(dx::import_document_bytes(project, description, dx::ImportFormat::json));
    };
    const std::string imports = "imports of " + std::to_string(description.size()) + " bytes";
    const auto run = [&](const char* label, void (*settings)(), bool gives_back, bool replies) {
      const pid_t child = fork();
      if (child == 0) {
        if (replies) {
          peaks_after(label, settings, gives_back, "12 replies of 1 MiB", &build_replies);
        } else {
          peaks_after(label, settings, gives_back, imports.c_str(), import);
        }
        std::_Exit(0);
      }
      int status = 0;
      (void)waitpid(child, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("a run failed");
    };
    for (const bool replies : {false, true}) {
      run("before (64 MiB kept per arena, arenas per thread, no give-back)", &vuru::core::keep_freed_heap_memory, false,
          replies);
      run("64 MiB kept per arena, arenas per thread, with the give-back", &vuru::core::keep_freed_heap_memory, true,
          replies);
      run("the desktop's settings", &vuru::core::keep_freed_heap_memory_in_desktop, true, replies);
    }
  }
}
BENCHMARK(BM_HeapAfterImportPeak)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
