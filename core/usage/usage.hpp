#pragma once
// The usage service: the account and project usage summaries, the platform overview and the two
// usage time series, each read by one GET through the session's authorised call (one refresh and
// one repeat after a rejected session). Nothing is kept between calls; calls may overlap freely.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "core/api/api_client.hpp"
#include "core/auth/auth_manager.hpp"
#include "core/common/timestamp.hpp"
#include "core/common/uuid.hpp"
#include "core/error/core_error.hpp"
#include "core/usage/records.hpp"

namespace vuru::core::usage {

inline constexpr std::string_view kAccountSummaryPath = "api/v1/account/usage/summary";
inline constexpr std::string_view kAccountTimeseriesPath = "api/v1/account/usage/timeseries";
inline constexpr std::string_view kPlatformOverviewPath = "api/v1/account/platform-overview";

// "api/v1/projects/<id>/usage/summary" and ".../usage/timeseries", the id lower-case hyphenated.
std::string project_summary_path(const Uuid& project_id);
std::string project_timeseries_path(const Uuid& project_id);

// The RFC 3339 form sent in a query: offset kept, "Z" for zero, fraction only when not zero.
// Only given times the checks admitted, which always have that form.
std::string format_query_datetime(const Timestamp& time);
// ("bucket", …), ("protocol", …), then ("start_at", …) and ("end_at", …) only when given.
api::QueryPairs timeseries_query(std::string_view bucket, std::string_view protocol,
                                 const std::optional<Timestamp>& start_at, const std::optional<Timestamp>& end_at);

boost::asio::awaitable<CoreResult<AccountUsageSummaryResponse>> fetch_account_usage_summary(auth::AuthManager& auth);
boost::asio::awaitable<CoreResult<ProjectUsageSummaryResponse>> fetch_project_usage_summary(auth::AuthManager& auth,
                                                                                             Uuid project_id);
// The service decides who may read it; a refusal is an Api error like any other.
boost::asio::awaitable<CoreResult<PlatformOverviewResponse>> fetch_platform_overview(auth::AuthManager& auth);

// `bucket` and `protocol` are texts that passed the command checks.
boost::asio::awaitable<CoreResult<UsageTimeseriesResponse>> fetch_account_timeseries(
    auth::AuthManager& auth, std::string bucket, std::string protocol, std::optional<Timestamp> start_at,
    std::optional<Timestamp> end_at);
boost::asio::awaitable<CoreResult<UsageTimeseriesResponse>> fetch_project_timeseries(
    auth::AuthManager& auth, Uuid project_id, std::string bucket, std::string protocol,
    std::optional<Timestamp> start_at, std::optional<Timestamp> end_at);

}  // namespace vuru::core::usage
