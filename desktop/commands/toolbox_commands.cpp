/*
 * Reads the one request argument, awaits the toolbox with it and replies the outcome; the early
 * return on a bad argument keeps the tool from running with an unread request.
 */
#include "desktop/commands/toolbox_commands.hpp"

#include "core/json/json.hpp"
#include "desktop/ipc/parameters.hpp"
#include "desktop/ipc/reply.hpp"

namespace vuru::desktop::commands {

boost::asio::awaitable<void> toolbox_execute(const core::toolbox::ToolboxContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const auto request = p.required<core::toolbox::ToolboxExecuteRequest>("request");
  if (!p.ok()) co_return p.reject(invocation);
  const auto response = co_await core::toolbox::execute(request, context);
  ipc::reply(invocation, response);
}

}  // namespace vuru::desktop::commands
