#pragma once
// The agent commands: agent_start starts the agent (an online-authenticated session only),
// agent_stop stops it in any session state. Both answer the agent status afterwards; neither reads
// an argument.

#include <boost/asio/awaitable.hpp>

#include "desktop/commands/agent_context.hpp"
#include "desktop/ipc/invocation.hpp"

namespace vuru::desktop::commands {

inline constexpr std::string_view kAgentNeedsOnlineSession = "公网Agent需要连接Server并完成在线认证";

boost::asio::awaitable<void> agent_start(const AgentContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> agent_stop(const AgentContext& context, ipc::Invocation invocation);

}  // namespace vuru::desktop::commands
