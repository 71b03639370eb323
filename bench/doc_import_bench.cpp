// Document import and export at the limits: a generated 16 MiB OpenAPI 3.0 JSON with 5000
// operations and 2000 schemas joined by $refs, and its YAML twin. Prints plain JSON parsing of
// the bytes (the baseline), the full import of each and its ratio to the baseline, then merge,
// the four exports and the portal page build; then the import and portal page of 500,000
// integers beyond 64 bits, beside the same numbers written as fractions.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "core/document_exchange/export_pipeline.hpp"
#include "core/document_exchange/import_pipeline.hpp"
#include "core/document_exchange/merge.hpp"
#include "core/document_exchange/portal_page.hpp"
#include "core/document_exchange/yaml_writer.hpp"
#include "core/json/json.hpp"

namespace {

namespace dx = vuru::core::document_exchange;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// One operation per path, each with a path, a query and a header parameter, a request body and
// a response whose schemas refer to the component schemas; schemas refer onwards to others.
std::string generated_openapi(std::size_t target_bytes) {
  constexpr std::size_t kOperations = dx::kMaxImportOperations;
  constexpr std::size_t kSchemas = dx::kMaxImportSchemas;
  std::string schemas;
  for (std::size_t i = 0; i < kSchemas; ++i) {
    if (i != 0) schemas += ",";
    const std::string next = "S" + std::to_string((i * 7 + 1) % kSchemas);
    const std::string other = "S" + std::to_string((i * 13 + 5) % kSchemas);
    schemas += "\"S" + std::to_string(i) + "\":{\"type\":\"object\",\"description\":\"Schema " + std::to_string(i) +
               "\",\"required\":[\"id\"],\"properties\":{\"id\":{\"type\":\"string\",\"format\":\"uuid\"},"
               "\"count\":{\"type\":\"integer\"},\"created\":{\"type\":\"string\",\"format\":\"date-time\"},"
               "\"next\":{\"$ref\":\"#/components/schemas/" + next + "\"},"
               "\"items\":{\"type\":\"array\",\"items\":{\"$ref\":\"#/components/schemas/" + other + "\"}}}}";
  }
  const std::size_t fixed = schemas.size() + kOperations * 700;
  const std::size_t padding = target_bytes > fixed ? (target_bytes - fixed) / kOperations : 0;
  const std::string description(padding, 'd');
  std::string paths;
  for (std::size_t i = 0; i < kOperations; ++i) {
    if (i != 0) paths += ",";
    const std::string schema = "#/components/schemas/S" + std::to_string(i % kSchemas);
    paths += "\"/resources" + std::to_string(i) + "/{id}\":{\"post\":{\"operationId\":\"op" + std::to_string(i) +
             "\",\"tags\":[\"Group" + std::to_string(i % 40) + "\"],\"summary\":\"Operation " + std::to_string(i) +
             "\",\"description\":\"" + description +
             "\",\"parameters\":[{\"name\":\"id\",\"in\":\"path\",\"required\":true,\"schema\":{\"type\":\"string\"}},"
             "{\"name\":\"page\",\"in\":\"query\",\"schema\":{\"type\":\"integer\"},\"example\":1},"
             "{\"name\":\"X-Request-Id\",\"in\":\"header\",\"schema\":{\"type\":\"string\"},\"example\":\"r-1\"}],"
             "\"requestBody\":{\"content\":{\"application/json\":{\"schema\":{\"$ref\":\"" + schema + "\"}}}},"
             "\"responses\":{\"200\":{\"description\":\"ok\",\"content\":{\"application/json\":{\"schema\":{\"$ref\":\"" +
             schema + "\"}}}}}}}";
  }
  std::string text = "{\"openapi\":\"3.0.3\",\"info\":{\"title\":\"Bench\",\"description\":\"generated\"},\"paths\":{" + paths +
                     "},\"components\":{\"schemas\":{" + schemas + "}}}";
  if (text.size() < target_bytes) text.append(target_bytes - text.size(), ' ');
  return text;
}

// Ten schemas per level, nine levels, every property referring to every schema of the next
// level, and 5000 operations answering with the top schema: bounded only by the example budgets.
std::string fan_out_openapi() {
  std::string schemas;
  for (int level = 0; level < 9; ++level) {
    for (int k = 0; k < 10; ++k) {
      if (!schemas.empty()) schemas += ",";
      schemas += "\"L" + std::to_string(level) + "_" + std::to_string(k) + "\":{\"type\":\"object\",\"properties\":{";
      for (int j = 0; j < 10; ++j) {
        if (j != 0) schemas += ",";
        schemas += "\"f" + std::to_string(j) + "\":" +
                   (level == 8 ? std::string("{\"type\":\"integer\"}")
                               : "{\"$ref\":\"#/components/schemas/L" + std::to_string(level + 1) + "_" + std::to_string(j) + "\"}");
      }
      schemas += "}}";
    }
  }
  std::string paths;
  for (std::size_t i = 0; i < dx::kMaxImportOperations; ++i) {
    if (i != 0) paths += ",";
    paths += "\"/r" + std::to_string(i) +
             "\":{\"get\":{\"responses\":{\"200\":{\"content\":{\"application/json\":{\"schema\":{\"$ref\":\"#/components/schemas/L0_0\"}}}}}}}";
  }
  return "{\"openapi\":\"3.0.0\",\"paths\":{" + paths + "},\"components\":{\"schemas\":{" + schemas + "}}}";
}

// 5000 operations whose request examples hold 100 integers beyond 64 bits each, consecutive near
// 1e21, so that about a hundred of them read as each double; with `as_fractions` the same numbers
// end in ".0" (no integer beyond 64 bits: nothing to record).
std::string wide_integers_openapi(bool as_fractions) {
  std::string paths;
  for (std::size_t i = 0; i < dx::kMaxImportOperations; ++i) {
    if (i != 0) paths += ",";
    paths += "\"/w" + std::to_string(i) + "\":{\"post\":{\"requestBody\":{\"content\":{\"application/json\":{\"example\":[";
    for (std::size_t j = 0; j < 100; ++j) {
      const std::string low = std::to_string(i * 100 + j);
      if (j != 0) paths += ",";
      paths += "1000000000000" + std::string(9 - low.size(), '0') + low + (as_fractions ? ".0" : "");
    }
    paths += "]}}},\"responses\":{\"200\":{\"description\":\"ok\"}}}}";
  }
  return "{\"openapi\":\"3.0.0\",\"paths\":{" + paths + "}}";
}

// Nine levels of ten aliases each, padded to 4 KiB.
std::string alias_bomb() {
  std::string bomb = "openapi: 3.0.0\npaths: {}\nl0: &l0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int level = 1; level <= 9; ++level) {
    bomb += "l" + std::to_string(level) + ": &l" + std::to_string(level) + " [";
    for (int i = 0; i < 10; ++i) bomb += (i == 0 ? "*l" : ", *l") + std::to_string(level - 1);
    bomb += "]\n";
  }
  while (bomb.size() < 4096) bomb += "# padding\n";
  return bomb;
}

void BM_DocumentImport(benchmark::State& state) {
  const auto project = vuru::core::Uuid::v4().value();
  const std::string json_bytes = generated_openapi(dx::kMaxImportBytes);
  const auto yaml_twin = dx::yaml_text(vuru::core::json::parse_value(json_bytes).value()).value();
  for (auto _ : state) {
    // The baseline's value is released before the imports, which then start from the same heap.
    auto t0 = Clock::now();
    double baseline = 0;
    {
      auto parsed = vuru::core::json::parse_value(json_bytes);
      baseline = ms_since(t0);
      benchmark::DoNotOptimize(parsed);
    }

    t0 = Clock::now();
    auto from_json = dx::import_document_bytes(project, json_bytes, dx::ImportFormat::json);
    const double json_ms = ms_since(t0);
    t0 = Clock::now();
    auto from_yaml = dx::import_document_bytes(project, yaml_twin, dx::ImportFormat::yaml);
    const double yaml_ms = ms_since(t0);
    if (!from_json || !from_yaml) {
      state.SkipWithError("import failed");
      return;
    }
    std::printf("input: JSON %zu bytes, YAML twin %zu bytes, %zu operations, %zu schemas\n", json_bytes.size(),
                yaml_twin.size(), dx::count_document_lists(from_json->document).operations,
                dx::count_document_lists(from_json->document).schemas);
    std::printf("JSON parse (baseline) %.1f ms\n", baseline);
    std::printf("JSON import %.1f ms  ratio %.2f\n", json_ms, json_ms / baseline);
    std::printf("YAML import %.1f ms  ratio %.2f\n", yaml_ms, yaml_ms / baseline);

    t0 = Clock::now();
    auto merged = dx::merge_import(project, from_json->document, from_yaml->document);
    std::printf("merge %.1f ms\n", ms_since(t0));
    benchmark::DoNotOptimize(merged);
    for (auto format : {dx::DocumentExportFormat::open_api31_json, dx::DocumentExportFormat::open_api31_yaml,
                        dx::DocumentExportFormat::markdown, dx::DocumentExportFormat::normalized_json}) {
      t0 = Clock::now();
      auto rendered = dx::render_export(from_json->document, format);
      std::printf("export %s %.1f ms (%zu bytes)\n", std::string(dx::to_string(format)).c_str(), ms_since(t0),
                  rendered ? rendered->size() : 0);
    }
    t0 = Clock::now();
    auto page = dx::build_portal_page(from_json->document, {"Bench", "v1", "Vexlin Vuru", "https://example.com/download"});
    std::printf("portal page %.1f ms (%zu bytes)\n", ms_since(t0), page ? page->html.size() : 0);
    const std::string fan_out = fan_out_openapi();
    t0 = Clock::now();
    auto fanned = dx::import_document_bytes(project, fan_out, dx::ImportFormat::json);
    std::printf("fan-out import (10 wide, 9 deep, 5000 operations) %.1f ms %s\n", ms_since(t0), fanned ? "ok" : "failed");
    for (bool as_fractions : {false, true}) {
      const std::string wide = wide_integers_openapi(as_fractions);
      const char* kind = as_fractions ? "as fractions" : "beyond 64 bits";
      for (auto format : {dx::ImportFormat::json, dx::ImportFormat::yaml}) {
        t0 = Clock::now();
        auto imported = dx::import_document_bytes(project, wide, format);
        std::printf("500000 integers %s (%zu bytes): %s import %.1f ms", kind, wide.size(),
                    format == dx::ImportFormat::json ? "JSON" : "YAML", ms_since(t0));
        if (!imported) {
          std::printf(" failed\n");
          continue;
        }
        t0 = Clock::now();
        auto wide_page = dx::build_portal_page(imported->document, {"Bench", "v1", "Vexlin Vuru", ""});
        std::printf(", portal page %.1f ms (%zu bytes)\n", ms_since(t0), wide_page ? wide_page->html.size() : 0);
      }
    }
    const std::string bomb = alias_bomb();
    t0 = Clock::now();
    auto exploded = dx::import_document_bytes(project, bomb, dx::ImportFormat::yaml);
    std::printf("alias bomb (%zu bytes) refused in %.1f ms: %s\n", bomb.size(), ms_since(t0), exploded ? "NOT REFUSED" : "refused");
    state.counters["json_import_ratio"] = json_ms / baseline;
    state.counters["yaml_import_ratio"] = yaml_ms / baseline;
  }
}

}  // namespace

BENCHMARK(BM_DocumentImport)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
