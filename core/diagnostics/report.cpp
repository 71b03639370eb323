/*
 * Supplies the derived values of a diagnostics report: the contract summary, the overall status
 * and the clock readings in milliseconds. The functions keep no state, and elapsed_ms also times
 * the network probes.
 */
#include "core/diagnostics/report.hpp"

#include <limits>

namespace vuru::core::diagnostics {

DiagnosticsContracts DiagnosticsContracts::from(const api::ProductContracts& contracts) {
  DiagnosticsContracts out;
  // The explicit std::string conversions give the summary its own text, independent of the
  // contracts object.
  out.openapi_sha256 = std::string(contracts.openapi_sha256);
  out.agent_proto_sha256 = std::string(contracts.agent_proto_sha256);
  out.realtime_asyncapi_sha256 = std::string(contracts.realtime_asyncapi_sha256);
  out.realtime_event_catalog_sha256 = std::string(contracts.realtime_event_catalog_sha256);
  out.agent_protocol_version = contracts.agent_protocol_version;
  out.realtime_protocol_version = contracts.realtime_protocol_version;
  out.server_openapi_version = std::string(contracts.server_openapi_version);
  return out;
}

std::string_view overall_status(const std::vector<DiagnosticCheck>& checks) {
  bool has_warning = false;
  for (const auto& check : checks) {
    // A failure settles the result at once, but a warning is only remembered, since a later row
    // may still fail: warning then failed gives "failed".
    if (check.status == DiagnosticCheckStatus::failed) return "failed";
    if (check.status == DiagnosticCheckStatus::warning) has_warning = true;
  }
  return has_warning ? "warning" : "passed";
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Must precede the unsigned cast, which would turn a negative duration into a huge number.
  if (elapsed.count() < 0) return 0;
  // milliseconds of a steady_clock duration fit in 64 bits for any realistic uptime.
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

std::int64_t unix_ms(std::chrono::system_clock::time_point now) {
  const auto since = now.time_since_epoch();
  if (since.count() < 0) return 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(ms);
}

}  // namespace vuru::core::diagnostics
