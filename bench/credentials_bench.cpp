// The credential rules on the texts they are run on most: a log line with fields, and 1 MB texts
// built to be slow for them (one line of many command options, of many multipart names, of many
// quoted values with escaped quotes). Each is quoted per byte, so that a rule gone quadratic
// shows as a rise from the 64 kB size to the 1 MB one.
#include <benchmark/benchmark.h>

#include <string>

#include "core/credentials/redact.hpp"
#include "core/log/log.hpp"

namespace {

namespace credentials = vuru::core::credentials;

std::string repeated(std::string_view piece, std::size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += piece;
  return out;
}

void BM_CredentialsLogLine(benchmark::State& state) {
  for (auto _ : state) {
    std::string line = vuru::core::log::format_event(
        "vexlin_vuru_core", "GET https://api.example.test/v1/items?page=2&access_token=abc failed",
        {{"status", "502"}, {"project_id", "0190a0b0-0000-7000-8000-000000000001"}, {"error", "connection reset"}});
    benchmark::DoNotOptimize(line);
  }
}
BENCHMARK(BM_CredentialsLogLine);

void run_text(benchmark::State& state, std::string_view piece) {
  const std::string text = repeated(piece, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto redacted = credentials::redact_free_text(text, "<redacted>", credentials::PlainValues::kept);
    benchmark::DoNotOptimize(redacted);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

void BM_CredentialsOptions(benchmark::State& state) { run_text(state, "mysql -p -u -b x "); }
void BM_CredentialsFormNames(benchmark::State& state) { run_text(state, "form-data; name=\"a\" "); }
void BM_CredentialsEscapedQuotes(benchmark::State& state) { run_text(state, "secret: \"a\\\" "); }
void BM_CredentialsProse(benchmark::State& state) {
  run_text(state, "The request carried a key ghp_notatoken and eyes on the dashboard, see docs. ");
}
BENCHMARK(BM_CredentialsOptions)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_CredentialsFormNames)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_CredentialsEscapedQuotes)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_CredentialsProse)->Arg(64 << 10)->Arg(1 << 20);

}  // namespace
