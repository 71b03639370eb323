// JSON records: reading a REST-like body with the record reader against parsing the same body with
// boost::json::parse, and writing the record back as compact text.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>

#include "core/common/timestamp.hpp"
#include "core/common/uuid.hpp"
#include "core/json/json.hpp"

namespace {

namespace json = vuru::core::json;
using vuru::core::Timestamp;
using vuru::core::Uuid;

// The json_fields tuple ties each key to a member pointer. Here verified_at is optional and
// carries the nullable_required marker, while group_id in BenchProject is optional without it, so
// one body covers both ways of declaring an optional field.
struct BenchDomain {
  Uuid id;
  std::string host;
  bool is_primary = false;
  std::uint32_t status = 0;
  std::optional<Timestamp> verified_at;
  Timestamp created_at;
  static constexpr std::string_view json_name = "BenchDomain";
  static constexpr auto json_fields = std::make_tuple(
      json::field("id", &BenchDomain::id), json::field("host", &BenchDomain::host),
      json::field("is_primary", &BenchDomain::is_primary), json::field("status", &BenchDomain::status),
      json::field("verified_at", &BenchDomain::verified_at, json::nullable_required),
      json::field("created_at", &BenchDomain::created_at));
};

struct BenchProject {
  Uuid id;
  std::optional<Uuid> group_id;
  std::string name;
  std::string slug;
  bool enabled = false;
  std::uint32_t status = 0;
  std::uint64_t revision = 0;
  std::vector<BenchDomain> domains;
  Timestamp updated_at;
  static constexpr std::string_view json_name = "BenchProject";
  // Keys are spelled out only in this tuple, so a member added above does not become part of it
  // until it is listed here too.
  static constexpr auto json_fields = std::make_tuple(
      json::field("id", &BenchProject::id), json::field("group_id", &BenchProject::group_id),
      json::field("name", &BenchProject::name), json::field("slug", &BenchProject::slug),
      json::field("enabled", &BenchProject::enabled), json::field("status", &BenchProject::status),
      json::field("revision", &BenchProject::revision), json::field("domains", &BenchProject::domains),
      json::field("updated_at", &BenchProject::updated_at));
};

struct BenchTree {
  std::uint64_t config_revision = 0;
  std::vector<BenchProject> projects;
  static constexpr std::string_view json_name = "BenchTree";
  static constexpr auto json_fields = std::make_tuple(json::field("config_revision", &BenchTree::config_revision),
                                                      json::field("projects", &BenchTree::projects));
};

// Everything but the ids follows from p and d, so two calls give trees of the same shape that
// differ only in their random UUIDs.
BenchTree make_tree(int projects) {
  BenchTree tree;
  tree.config_revision = 42;
  for (int p = 0; p < projects; ++p) {
    // Declared inside the loop so that group_id and domains start empty on each pass. With 50
    // projects, the even p values give 25 that have a group and 25 that do not.
    BenchProject project;
    project.id = Uuid::v4().value();
    if (p % 2 == 0) project.group_id = Uuid::v4().value();
    project.name = "Project number " + std::to_string(p);
    project.slug = "project-" + std::to_string(p);
    project.enabled = true;
    project.status = 1;
    project.revision = 1000 + static_cast<std::uint64_t>(p);
    project.updated_at = Timestamp::from_unix(1714550400 + p, 123'000'000, 8 * 3600);
    for (int d = 0; d < 3; ++d) {
      BenchDomain domain;
      domain.id = Uuid::v4().value();
      domain.host = "d" + std::to_string(d) + ".project-" + std::to_string(p) + ".example.test";
      domain.is_primary = d == 0;
      domain.status = 1;
      // The domain with d == 2 keeps an empty verified_at, so a tree of 50 projects holds 100
      // verified and 50 unverified domains.
      if (d != 2) domain.verified_at = Timestamp::from_unix(1714550400);
      domain.created_at = Timestamp::from_unix(1714550400 - d);
      project.domains.push_back(domain);
    }
    tree.projects.push_back(project);
  }
  return tree;
}

const std::string& body() {
  // Built on the first call and then reused, so both read benchmarks work on the identical string.
  // They call this before their loops, which keeps building the text out of the measured time.
  static const std::string text = json::to_text(make_tree(50)).value();
  return text;
}

void BM_RecordReadFromText(benchmark::State& state) {
  const std::string& text = body();
  for (auto _ : state) {
    // The tree is destroyed at the end of each pass, so its deallocation is timed along with the
    // read.
    auto tree = json::from_text<BenchTree>(text);
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_RecordReadFromText);

// Baseline: a generic DOM parse of the same body, without any typed conversion.
void BM_BoostJsonParse(benchmark::State& state) {
  const std::string& text = body();
  for (auto _ : state) {
    auto value = boost::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_BoostJsonParse);

void BM_RecordWrite(benchmark::State& state) {
  const BenchTree tree = make_tree(50);
  for (auto _ : state) {
    auto text = json::to_text(tree);
    benchmark::DoNotOptimize(text);
  }
  // The tree written here differs from the one behind body() only in its ids, so that text's size
  // serves as the bytes per pass. Asking for it after the loop keeps a possible first build of
  // body() out of the timing.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(body().size()));
}
BENCHMARK(BM_RecordWrite);

}  // namespace
