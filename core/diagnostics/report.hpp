#pragma once
// DiagnosticsReport: what a diagnostics run hands to the front end. It is only built and written
// as JSON, never read back; every record writes its members in declaration order.

#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/api/product_profile.hpp"
#include "core/diagnostics/diagnostic_check.hpp"
#include "core/json/json.hpp"

namespace vuru::core::diagnostics {

// The operating system the run happened on.
struct OsInfo {
  std::string family;
  std::string version;
  std::string architecture;

  static constexpr std::string_view json_name = "OsInfo";
  static constexpr auto json_fields =
      json::fields(json::field("family", &OsInfo::family), json::field("version", &OsInfo::version),
                   json::field("architecture", &OsInfo::architecture));
};

// The contract summary of the build: the build-time constants of the environment definition
// (its `release` is left out).
struct DiagnosticsContracts {
  std::string openapi_sha256;
  std::string agent_proto_sha256;
  std::string realtime_asyncapi_sha256;
  std::string realtime_event_catalog_sha256;
  std::uint32_t agent_protocol_version = 0;
  std::uint32_t realtime_protocol_version = 0;
  std::string server_openapi_version;

  static DiagnosticsContracts from(const api::ProductContracts& contracts);

  static constexpr std::string_view json_name = "DiagnosticsContracts";
  static constexpr auto json_fields = json::fields(
      json::field("openapi_sha256", &DiagnosticsContracts::openapi_sha256),
      json::field("agent_proto_sha256", &DiagnosticsContracts::agent_proto_sha256),
      json::field("realtime_asyncapi_sha256", &DiagnosticsContracts::realtime_asyncapi_sha256),
      json::field("realtime_event_catalog_sha256", &DiagnosticsContracts::realtime_event_catalog_sha256),
      json::field("agent_protocol_version", &DiagnosticsContracts::agent_protocol_version),
      json::field("realtime_protocol_version", &DiagnosticsContracts::realtime_protocol_version),
      json::field("server_openapi_version", &DiagnosticsContracts::server_openapi_version));
};

struct DiagnosticsReport {
  std::int64_t generated_at_ms = 0;
  std::string overall_status = "passed";  // passed, warning or failed; never skipped
  OsInfo system;
  DiagnosticsContracts contracts;
  boost::json::value resources;  // the memory sample the run used, in its own JSON form
  std::vector<DiagnosticCheck> checks;

  static constexpr std::string_view json_name = "DiagnosticsReport";
  static constexpr auto json_fields = json::fields(
      json::field("generated_at_ms", &DiagnosticsReport::generated_at_ms),
      json::field("overall_status", &DiagnosticsReport::overall_status),
      json::field("system", &DiagnosticsReport::system), json::field("contracts", &DiagnosticsReport::contracts),
      json::field("resources", &DiagnosticsReport::resources), json::field("checks", &DiagnosticsReport::checks));
};

// "failed" when a row failed, else "warning" when a row warns, else "passed" (skipped rows and an
// empty list included).
std::string_view overall_status(const std::vector<DiagnosticCheck>& checks);

// Whole milliseconds of the monotonic clock since `start`; 0 for a start in the future.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start);

// Milliseconds of `now` since the Unix epoch: 0 before the epoch, capped at the largest value.
std::int64_t unix_ms(std::chrono::system_clock::time_point now);

}  // namespace vuru::core::diagnostics
