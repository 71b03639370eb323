/*
 * Turns usage queries into calls of the usage module, using the context's auth. The summaries and
 * the overview hand their fetch, as a callable, to a shared helper together with the outcome of
 * the online guard. The two time series take the steps themselves, because their request needs
 * checks of its own between the guard and the fetch. In both, the fetch is created only after the
 * last check, so a refused or invalid request sends nothing.
 */
#include "desktop/commands/usage_commands.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "core/usage/usage.hpp"
#include "desktop/commands/online_access.hpp"
#include "desktop/commands/online_reply.hpp"
#include "desktop/ipc/parameters.hpp"
#include "desktop/ipc/reply.hpp"

namespace vuru::desktop::commands {
namespace {

namespace asio = boost::asio;
namespace usage = core::usage;

constexpr std::array<std::string_view, 3> kUsageBuckets = {"hour", "day", "month"};
constexpr std::array<std::string_view, 5> kUsageProtocols = {"all", "http", "websocket", "webhook_inbox",
                                                             "document_portal"};

// The comparison is exact: "day" is found among the buckets, while "Day" and an empty text are
// not.
bool is_one_of(std::string_view text, std::span<const std::string_view> allowed) {
  return std::find(allowed.begin(), allowed.end(), text) != allowed.end();
}

// The checked period of a time-series request.
struct UsagePeriod {
  // Empty when the request gave no bound, and passed on to the fetch that way.
  std::optional<core::Timestamp> start_at;
  std::optional<core::Timestamp> end_at;
};

// A bound that is not given stays empty and is no error; a given one must parse. Each is checked
// alone, start first, and the first failure ends the check with the same INVALID_DATETIME error
// for either.
core::Result<UsagePeriod, core::CommandError> checked_period(const usage::UsageTimeseriesCommandRequest& request) {
  UsagePeriod period;
  if (request.start_at) {
    auto start = usage_commands::parse_datetime_arg(*request.start_at);
    if (!start) return std::move(start).error();
    period.start_at = *start;
  }
  if (request.end_at) {
    auto end = usage_commands::parse_datetime_arg(*request.end_at);
    if (!end) return std::move(end).error();
    period.end_at = *end;
  }
  return period;
}

}  // namespace

namespace usage_commands {

std::optional<core::CommandError> require_online(const UsageContext& context) {
  return require_online_mode(context.is_online(), kUsageOfflineMessage);
}

std::optional<core::CommandError> validate_timeseries_request(std::string_view bucket, std::string_view protocol) {
  // The bucket is checked first and only one error is reported: bucket "week" with protocol "ftp"
  // gives USAGE_BUCKET_INVALID.
  if (!is_one_of(bucket, kUsageBuckets)) {
    return core::CommandError::validation("USAGE_BUCKET_INVALID", std::string(kUsageBucketInvalid));
  }
  if (!is_one_of(protocol, kUsageProtocols)) {
    return core::CommandError::validation("USAGE_PROTOCOL_INVALID", std::string(kUsageProtocolInvalid));
  }
  return std::nullopt;
}

core::Result<core::Timestamp, core::CommandError> parse_datetime_arg(std::string_view text) {
  auto parsed = usage::parse_datetime(text);
  // The parser's own error is dropped in favour of one fixed code and message.
  if (!parsed) return core::CommandError::validation("INVALID_DATETIME", std::string(kUsageDateTimeInvalid));
  return *parsed;
}

}  // namespace usage_commands

asio::awaitable<void> usage_account_summary(const UsageContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  // Defining the callable sends nothing yet. Its by-reference captures stay valid because this
  // coroutine awaits the helper, which keeps the frame alive until the reply is done.
  auto fetch = [&] { return usage::fetch_account_usage_summary(*context.auth); };
  co_await reply_unless_refused(p, invocation, usage_commands::require_online(context), std::move(fetch));
}

asio::awaitable<void> usage_project_summary(const UsageContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const auto project_id = p.uuid("projectId", ipc::UuidRule::account);
  auto call = [&] { return usage::fetch_project_usage_summary(*context.auth, project_id); };
  co_await reply_unless_refused(p, invocation, usage_commands::require_online(context), std::move(call));
}

asio::awaitable<void> usage_platform_overview(const UsageContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  auto fetch = [&] { return usage::fetch_platform_overview(*context.auth); };
  co_await reply_unless_refused(p, invocation, usage_commands::require_online(context), std::move(fetch));
}

asio::awaitable<void> usage_account_timeseries(const UsageContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  // The refusal is recorded in p, not returned, so the request is still read before the single
  // ok() check below decides.
  p.refuse(usage_commands::require_online(context));
  auto request = p.required<usage::UsageTimeseriesCommandRequest>("request");
  if (!p.ok()) co_return p.reject(invocation);
  if (auto invalid = usage_commands::validate_timeseries_request(request.bucket, request.protocol))
    co_return ipc::reject(invocation, *invalid);
  auto period = checked_period(request);
  if (!period) co_return ipc::reject(invocation, period.error());
  // The bucket and protocol are moved away here, so their checks and the period must come before
  // this line, and the request's two texts must not be read after it.
  auto fetch = usage::fetch_account_timeseries(*context.auth, std::move(request.bucket),
                                               std::move(request.protocol), period->start_at, period->end_at);
  auto series = co_await std::move(fetch);
  ipc::reply(invocation, series);
}

asio::awaitable<void> usage_project_timeseries(const UsageContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  p.refuse(usage_commands::require_online(context));
  // Read as plain text for now: a missing id counts as an argument error at the first ok(), while
  // its form is judged only after the bucket and protocol.
  const auto project_text = p.required<std::string>("projectId");
  auto request = p.required<usage::UsageTimeseriesCommandRequest>("request");
  if (!p.ok()) co_return p.reject(invocation);
  if (auto invalid = usage_commands::validate_timeseries_request(request.bucket, request.protocol))
    co_return ipc::reject(invocation, *invalid);
  // This can add an error to p after the first ok() check, so a second one must follow before the
  // id is used. With bucket "week" and a malformed id, the reply is the bucket's error, since this
  // line is never reached.
  const auto project_id = p.uuid_of("project_id", project_text, ipc::UuidRule::account);
  if (!p.ok()) co_return p.reject(invocation);
  auto period = checked_period(request);
  if (!period) co_return ipc::reject(invocation, period.error());
  auto fetch = usage::fetch_project_timeseries(*context.auth, project_id, std::move(request.bucket),
                                               std::move(request.protocol), period->start_at, period->end_at);
  auto series = co_await std::move(fetch);
  ipc::reply(invocation, series);
}

}  // namespace vuru::desktop::commands
