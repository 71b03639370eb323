#pragma once
// The diagnostics and memory commands: `diagnostics_run` answers the whole diagnostics report
// (signed in or not, online or not); `resource_usage_refresh` takes one memory sample now,
// publishes it and answers it. Both work on the DiagnosticsContext alone.

#include <boost/asio/awaitable.hpp>

#include <string_view>

#include "desktop/commands/diagnostics_context.hpp"
#include "desktop/ipc/invocation.hpp"

namespace vuru::desktop::commands {

inline constexpr std::string_view kResourceUsageUnavailable = "RESOURCE_USAGE_UNAVAILABLE";

boost::asio::awaitable<void> diagnostics_run(const DiagnosticsContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> resource_usage_refresh(const DiagnosticsContext& context, ipc::Invocation invocation);

}  // namespace vuru::desktop::commands
