/*
 * Assembles one request-execution context per call. The project tree and session service are moved
 * out of the runtime handles, the request debugger and composer settings are asked of the host,
 * and a handles error returns before any context exists.
 */
#include "desktop/lifecycle/agent_host.hpp"

namespace vuru::desktop::lifecycle {

boost::asio::awaitable<core::CoreResult<std::shared_ptr<const core::request_execution::RequestExecutionContext>>>
request_execution_handle(AgentHost& lifecycle) {
  auto handles = co_await runtime_handles(lifecycle);
  if (!handles) co_return std::move(handles).error();
  auto context = std::make_shared<core::request_execution::RequestExecutionContext>();
  context->project_tree = std::move(handles->project_tree_cache);
  context->request_debugger = lifecycle.request_debugger();
  context->auth = std::move(handles->auth_manager);
  context->client = lifecycle.composer_settings();
  co_return std::shared_ptr<const core::request_execution::RequestExecutionContext>(std::move(context));
}

}  // namespace vuru::desktop::lifecycle
