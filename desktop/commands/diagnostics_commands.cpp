/*
 * Awaits one function of the context per command and answers with its outcome; the report has no
 * failure path, while a failed sample is rejected.
 */
#include "desktop/commands/diagnostics_commands.hpp"

#include "core/error/command_error.hpp"
#include "core/json/json.hpp"
#include "desktop/ipc/reply.hpp"

namespace vuru::desktop::commands {

boost::asio::awaitable<void> diagnostics_run(const DiagnosticsContext& context, ipc::Invocation invocation) {
  auto report = co_await context.collect_report();
  ipc::resolve(invocation, report);
}

boost::asio::awaitable<void> resource_usage_refresh(const DiagnosticsContext& context, ipc::Invocation invocation) {
  auto sample = co_await context.refresh_resource_usage();
  if (!sample) {
    // The sample's error is bare text, so it becomes the message, and the category, code and retry
    // flag are filled in here.
    core::CommandError error;
    error.category = "DESKTOP";
    error.code = std::string(kResourceUsageUnavailable);
    error.message = std::move(sample).error();
    error.retryable = true;
    co_return ipc::reject(invocation, error);
  }
  ipc::resolve(invocation, *sample);
}

}  // namespace vuru::desktop::commands
