#pragma once
// What a diagnostics run is pointed at: the built-in environment definition of the program, or a
// loopback one in tests, and the probes' settings.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#include "core/api/product_profile.hpp"
#include "core/diagnostics/probes.hpp"

namespace vuru::desktop::diagnostics {

inline constexpr std::chrono::milliseconds kEventCredentialTimeout{35000};
// The longest a whole run takes: its waits (the memory sample, the network probes, the event
// credential) run together, and a check still going at this time ends as a failed row.
inline constexpr std::chrono::milliseconds kDiagnosticsRunDeadline{40000};

struct DiagnosticsSetup {
  // The environment definition validated in the run and whose contracts and update endpoint the
  // report reads; the built-in one in the program.
  const core::api::ProductProfile* profile = &core::api::PRODUCTION_PROFILE;
  core::diagnostics::ProbeOptions probes;
  // The application data folder; empty: platform::vuru_data_folder().
  std::function<std::optional<std::filesystem::path>()> data_folder;
  std::filesystem::path os_root = "/";  // where os-release is read
  std::chrono::milliseconds event_credential_timeout = kEventCredentialTimeout;
  std::chrono::milliseconds run_deadline = kDiagnosticsRunDeadline;
};

}  // namespace vuru::desktop::diagnostics
