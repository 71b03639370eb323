#pragma once
// The usage commands: the account and project usage summaries, the platform overview and the two
// usage time series. Each reads its arguments (a malformed one is the shell's invoke error), then
// passes the module's require-online guard, then checks its arguments, and only then sends its one
// REST call; it answers the service's record or the CommandError of its failure.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string_view>

#include "core/common/result.hpp"
#include "core/common/timestamp.hpp"
#include "core/common/uuid.hpp"
#include "core/error/command_error.hpp"
#include "desktop/commands/usage_context.hpp"
#include "desktop/ipc/invocation.hpp"

namespace vuru::desktop::commands {

inline constexpr std::string_view kUsageOfflineMessage = "实时用量需要连接Server";
inline constexpr std::string_view kUsageBucketInvalid = "用量时间桶无效";
inline constexpr std::string_view kUsageProtocolInvalid = "用量协议维度无效";
inline constexpr std::string_view kUsageDateTimeInvalid = "时间必须使用RFC3339格式";

namespace usage_commands {

// OFFLINE_ACCESS / ONLINE_AUTHENTICATION_REQUIRED, "实时用量需要连接Server" (retryable) unless
// the working mode is online.
std::optional<core::CommandError> require_online(const UsageContext& context);
// `bucket` hour, day or month (USAGE_BUCKET_INVALID), then `protocol` all, http, websocket,
// webhook_inbox or document_portal (USAGE_PROTOCOL_INVALID); exact texts.
std::optional<core::CommandError> validate_timeseries_request(std::string_view bucket, std::string_view protocol);
// A given start or end: RFC 3339 with any one ASCII character between date and time; an empty
// text fails too (INVALID_DATETIME).
core::Result<core::Timestamp, core::CommandError> parse_datetime_arg(std::string_view text);

}  // namespace usage_commands

boost::asio::awaitable<void> usage_account_summary(const UsageContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> usage_project_summary(const UsageContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> usage_platform_overview(const UsageContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> usage_account_timeseries(const UsageContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> usage_project_timeseries(const UsageContext& context, ipc::Invocation invocation);

}  // namespace vuru::desktop::commands
