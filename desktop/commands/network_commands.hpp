#pragma once
// The network command module: the shared UUID argument reader of the capture, inspector and
// request commands, the online guard, and the request commands that put the request executor in
// the front end's hands: request_execute sends a composed request, request_replay sends a captured
// one again. Both reply the RequestExecutionResult (a transport failure included, in its
// error_code) or the CommandError of the refusal.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string_view>

#include "core/capture/record.hpp"
#include "core/common/uuid.hpp"
#include "core/error/command_error.hpp"
#include "core/request_execution/types.hpp"
#include "desktop/commands/network_context.hpp"
#include "desktop/ipc/invocation.hpp"

namespace vuru::desktop::commands {

namespace network_commands {

inline constexpr std::string_view kNetworkOfflineMessage = "该Network操作需要连接Server";

// OFFLINE_ACCESS / ONLINE_AUTHENTICATION_REQUIRED "该Network操作需要连接Server" (retryable) unless the
// working mode is online; checked once.
std::optional<core::CommandError> require_online(const NetworkContext& context);

// The input that replays `record` over `route`: its method, path, body and the headers whose name
// and value are UTF-8 and that the composer does not drop; 60 s, no redirects, NETWORK_REPLAY.
// Capture "原始请求 Body 已被截断，无法精确重放" when the stored body was cut.
core::CoreResult<core::request_execution::RequestExecuteInput> replay_input(const core::capture::CaptureRecord& record,
                                                                            core::capture::CaptureExecutionRoute route);

}  // namespace network_commands

boost::asio::awaitable<void> request_execute(const NetworkContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> request_replay(const NetworkContext& context, ipc::Invocation invocation);

// The domain access, rule and project history commands: the online guard first (before any
// identifier is parsed), then the identifiers, the network-control handle and one REST call whose
// answer is the reply; nothing is stored, cached or published. domain_rule_delete replies null.
boost::asio::awaitable<void> domain_access_get(const NetworkContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> domain_access_update(const NetworkContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> domain_rules_list(const NetworkContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> domain_rule_create(const NetworkContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> domain_rule_update(const NetworkContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> domain_rule_delete(const NetworkContext& context, ipc::Invocation invocation);
// Pages of `limit` records (50 when none; 0 gives 1, 100 and up 100) after `cursor`.
boost::asio::awaitable<void> project_activation_events(const NetworkContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> project_device_history(const NetworkContext& context, ipc::Invocation invocation);
// A TCP connection attempt to a local target; needs no session and checks no working mode.
boost::asio::awaitable<void> target_probe(const NetworkContext& context, ipc::Invocation invocation);

}  // namespace vuru::desktop::commands
