#pragma once
// What the diagnostics and memory commands work on: the diagnostics run over the application and
// a fresh memory sample, each with the shell's services as they are at the call. Neither is empty
// in a registered context.

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string>

#include "core/common/result.hpp"
#include "core/diagnostics/report.hpp"
#include "desktop/app_state/resource_usage.hpp"

namespace vuru::desktop::commands {

struct DiagnosticsContext {
  // The whole report (diagnostics::collect_report); never fails.
  std::function<boost::asio::awaitable<core::diagnostics::DiagnosticsReport>()> collect_report;
  // One memory sample taken now and published (resource_monitor::ResourceMonitor::refresh).
  std::function<boost::asio::awaitable<core::Result<ResourceUsageSnapshot, std::string>>()> refresh_resource_usage;
};

}  // namespace vuru::desktop::commands
