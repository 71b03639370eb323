#include "desktop/commands/diagnostics_commands.hpp"

#include "core/error/command_error.hpp"
#include "core/json/json.hpp"
#include "desktop/diagnostics/diagnostics_run.hpp"
#include "desktop/ipc/parameters.hpp"
#include "desktop/composition/shell_services.hpp"

namespace vuru::desktop::commands {

boost::asio::awaitable<void> diagnostics_run(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto state = p.state();
  if (!p.ok()) co_return p.reject(invocation);
  const auto services = state->shell_services();
  const diagnostics::DiagnosticsSetup setup = services->diagnostics;
  auto report = co_await diagnostics::collect_report(*state, *services->update_state, *services->resource_monitor, setup);
  auto value = core::json::to_value(report);
  if (!value) co_return invocation.reply.reject_text(value.error().text());
  invocation.reply.resolve(*value);
}

boost::asio::awaitable<void> resource_usage_refresh(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto state = p.state();
  if (!p.ok()) co_return p.reject(invocation);
  const auto services = state->shell_services();
  auto sample = co_await services->resource_monitor->refresh();
  if (!sample) {
    core::CommandError error;
    error.category = "DESKTOP";
    error.code = std::string(kResourceUsageUnavailable);
    error.message = std::move(sample).error();
    error.retryable = true;
    co_return invocation.reply.reject(error.to_json());
  }
  invocation.reply.resolve(sample->to_json());
}

}  // namespace vuru::desktop::commands
