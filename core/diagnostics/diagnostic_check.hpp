#pragma once
// DiagnosticCheck: one row of the diagnostics report, the verdict of one check. Every producer
// (the run's own checks, the network probes, local routing) builds its rows with the constructors
// below, which keep the row's invariants: passed and skipped rows carry no error code, warning and
// failed rows always carry one, warning and skipped rows always last 0 ms.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "core/credentials/text.hpp"
#include "core/json/json.hpp"

namespace vuru::core::diagnostics {

enum class DiagnosticCheckStatus { passed, warning, failed, skipped };

}  // namespace vuru::core::diagnostics

template <>
struct vuru::core::json::EnumTraits<vuru::core::diagnostics::DiagnosticCheckStatus> {
  using S = vuru::core::diagnostics::DiagnosticCheckStatus;
  static constexpr std::array variants = {
      std::pair{S::passed, std::string_view{"passed"}}, std::pair{S::warning, std::string_view{"warning"}},
      std::pair{S::failed, std::string_view{"failed"}}, std::pair{S::skipped, std::string_view{"skipped"}}};
};

namespace vuru::core::diagnostics {

// A row's message as the report shows it: a credential a probe or a routing fault quotes (a
// proxy's password, a token in a URL) is hidden.
inline std::string shown_message(std::string message) {
  return std::move(credentials::redact_text(message, "<redacted>", credentials::PlainValues::kept).text);
}

struct DiagnosticCheck {
  std::string id;        // snake case, stable: the front end keys on it
  std::string category;  // configuration, network, runtime, local_environment, data or update
  std::string label;     // display name
  DiagnosticCheckStatus status = DiagnosticCheckStatus::skipped;
  std::uint64_t duration_ms = 0;
  std::optional<std::string> error_code;  // written as null when absent
  std::string message;

  static DiagnosticCheck passed(std::string_view id, std::string_view category, std::string_view label,
                                std::uint64_t duration_ms, std::string message) {
    return {std::string(id), std::string(category), std::string(label), DiagnosticCheckStatus::passed, duration_ms,
            std::nullopt, shown_message(std::move(message))};
  }
  static DiagnosticCheck warning(std::string_view id, std::string_view category, std::string_view label,
                                 std::string error_code, std::string message) {
    return {std::string(id), std::string(category), std::string(label), DiagnosticCheckStatus::warning, 0,
            std::move(error_code), shown_message(std::move(message))};
  }
  static DiagnosticCheck failed(std::string_view id, std::string_view category, std::string_view label,
                                std::uint64_t duration_ms, std::string error_code, std::string message) {
    return {std::string(id), std::string(category), std::string(label), DiagnosticCheckStatus::failed, duration_ms,
            std::move(error_code), shown_message(std::move(message))};
  }
  static DiagnosticCheck skipped(std::string_view id, std::string_view category, std::string_view label,
                                 std::string message) {
    return {std::string(id), std::string(category), std::string(label), DiagnosticCheckStatus::skipped, 0,
            std::nullopt, shown_message(std::move(message))};
  }
  // The same rows for producers that hand over texts they built themselves; every constructor
  // takes its texts by value, so these only name the call.
  static DiagnosticCheck passed_owned_message(std::string_view id, std::string_view category, std::string_view label,
                                              std::uint64_t duration_ms, std::string message) {
    return passed(id, category, label, duration_ms, std::move(message));
  }
  static DiagnosticCheck warning_owned(std::string_view id, std::string_view category, std::string_view label,
                                       std::string error_code, std::string message) {
    return warning(id, category, label, std::move(error_code), std::move(message));
  }
  static DiagnosticCheck failed_owned(std::string_view id, std::string_view category, std::string_view label,
                                      std::uint64_t duration_ms, std::string error_code, std::string message) {
    return failed(id, category, label, duration_ms, std::move(error_code), std::move(message));
  }
  static DiagnosticCheck failed_owned_message(std::string_view id, std::string_view category, std::string_view label,
                                              std::uint64_t duration_ms, std::string_view error_code,
                                              std::string message) {
    return failed(id, category, label, duration_ms, std::string(error_code), std::move(message));
  }

  static constexpr std::string_view json_name = "DiagnosticCheck";
  static constexpr auto json_fields = json::fields(
      json::field("id", &DiagnosticCheck::id), json::field("category", &DiagnosticCheck::category),
      json::field("label", &DiagnosticCheck::label), json::field("status", &DiagnosticCheck::status),
      json::field("duration_ms", &DiagnosticCheck::duration_ms),
      json::field("error_code", &DiagnosticCheck::error_code), json::field("message", &DiagnosticCheck::message));
};

}  // namespace vuru::core::diagnostics
