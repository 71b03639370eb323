#include "desktop/commands/diagnostics_commands.hpp"

#include "core/error/command_error.hpp"
#include "core/json/json.hpp"
#include "desktop/diagnostics/diagnostics_run.hpp"
#include "desktop/ipc/parameters.hpp"
#include "desktop/composition/shell_services.hpp"
#include "desktop/ipc/reply.hpp"

namespace vuru::desktop::commands {

boost::asio::awaitable<void> diagnostics_run(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto state = p.state();
  if (!p.ok()) co_return p.reject(invocation);
  const auto services = state->shell_services();
  const diagnostics::DiagnosticsSetup setup = services->diagnostics;
  auto report = co_await diagnostics::collect_report(*state, *services->update_state, *services->resource_monitor, setup);
  ipc::resolve(invocation, report);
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
    co_return ipc::reject(invocation, error);
  }
  ipc::resolve(invocation, *sample);
}

}  // namespace vuru::desktop::commands
