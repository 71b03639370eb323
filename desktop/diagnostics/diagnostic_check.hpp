#pragma once
// One row of the diagnostics report.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"

namespace vuru::desktop::diagnostics {

enum class DiagnosticCheckStatus { passed, warning, failed, skipped };

}  // namespace vuru::desktop::diagnostics

template <>
struct vuru::core::json::EnumTraits<vuru::desktop::diagnostics::DiagnosticCheckStatus> {
  using S = vuru::desktop::diagnostics::DiagnosticCheckStatus;
  static constexpr std::array variants = {
      std::pair{S::passed, std::string_view{"passed"}}, std::pair{S::warning, std::string_view{"warning"}},
      std::pair{S::failed, std::string_view{"failed"}}, std::pair{S::skipped, std::string_view{"skipped"}}};
};

namespace vuru::desktop::diagnostics {

struct DiagnosticCheck {
  std::string id;
  std::string category;
  std::string label;
  DiagnosticCheckStatus status = DiagnosticCheckStatus::skipped;
  std::uint64_t duration_ms = 0;
  std::optional<std::string> error_code;
  std::string message;

  static DiagnosticCheck passed(std::string_view id, std::string_view category, std::string_view label,
                                std::uint64_t duration_ms, std::string message) {
    return {std::string(id), std::string(category), std::string(label), DiagnosticCheckStatus::passed, duration_ms,
            std::nullopt, std::move(message)};
  }
  static DiagnosticCheck warning(std::string_view id, std::string_view category, std::string_view label,
                                 std::string error_code, std::string message) {
    return {std::string(id), std::string(category), std::string(label), DiagnosticCheckStatus::warning, 0,
            std::move(error_code), std::move(message)};
  }
  static DiagnosticCheck failed(std::string_view id, std::string_view category, std::string_view label,
                                std::uint64_t duration_ms, std::string error_code, std::string message) {
    return {std::string(id), std::string(category), std::string(label), DiagnosticCheckStatus::failed, duration_ms,
            std::move(error_code), std::move(message)};
  }
  static DiagnosticCheck skipped(std::string_view id, std::string_view category, std::string_view label,
                                 std::string message) {
    return {std::string(id), std::string(category), std::string(label), DiagnosticCheckStatus::skipped, 0,
            std::nullopt, std::move(message)};
  }

  static constexpr std::string_view json_name = "DiagnosticCheck";
  static constexpr auto json_fields = std::make_tuple(
      core::json::field("id", &DiagnosticCheck::id), core::json::field("category", &DiagnosticCheck::category),
      core::json::field("label", &DiagnosticCheck::label), core::json::field("status", &DiagnosticCheck::status),
      core::json::field("duration_ms", &DiagnosticCheck::duration_ms),
      core::json::field("error_code", &DiagnosticCheck::error_code),
      core::json::field("message", &DiagnosticCheck::message));
};

}  // namespace vuru::desktop::diagnostics
