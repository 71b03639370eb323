/*
 * Builds the GET requests for usage data and sends them through the caller's AuthManager. A fetch
 * picks a fixed or project path, the two time series add query pairs, and get_request puts the
 * parts together. authorized_json then makes the call, and its CoreResult, a typed record or an
 * error, goes back to the caller unchanged.
 */
#include "core/usage/usage.hpp"

#include <utility>

namespace vuru::core::usage {
namespace {

namespace asio = boost::asio;

// Ends with a slash because the id is appended directly after it.
constexpr std::string_view kProjectsPrefix = "api/v1/projects/";

// Takes its arguments by value so that temporaries are moved into the request; without a query the
// pair list stays empty.
api::ApiRequest get_request(std::string path, api::QueryPairs query = {}) {
  api::ApiRequest request;
  request.method = "GET";
  request.path = std::move(path);
  request.query = std::move(query);
  return request;
}

}  // namespace

std::string project_summary_path(const Uuid& project_id) {
  return std::string(kProjectsPrefix) + project_id.to_string() + "/usage/summary";
}

std::string project_timeseries_path(const Uuid& project_id) {
  return std::string(kProjectsPrefix) + project_id.to_string() + "/usage/timeseries";
}

// A time without an RFC 3339 form would give an empty text, not an error, so times have to be
// checked before they get here.
std::string format_query_datetime(const Timestamp& time) {
  auto text = time.format_rfc3339();
  // The checks admit four-digit years and offsets below 24 hours in whole minutes only, all of
  // which have an RFC 3339 form.
  return text ? std::move(text).value() : std::string();
}

// Copies both views into owned strings, so the pairs do not depend on the caller's buffers. With
// only end_at given, the result is bucket, protocol, end_at.
api::QueryPairs timeseries_query(std::string_view bucket, std::string_view protocol,
                                 const std::optional<Timestamp>& start_at, const std::optional<Timestamp>& end_at) {
  api::QueryPairs pairs;
  pairs.emplace_back("bucket", std::string(bucket));
  pairs.emplace_back("protocol", std::string(protocol));
  // An absent bound drops its pair altogether; no empty value is sent in its place.
  if (start_at) pairs.emplace_back("start_at", format_query_datetime(*start_at));
  if (end_at) pairs.emplace_back("end_at", format_query_datetime(*end_at));
  return pairs;
}

// An awaitable starts running only when it is awaited, and the coroutine keeps just a reference to
// auth, so the AuthManager must outlive the whole call.
asio::awaitable<CoreResult<AccountUsageSummaryResponse>> fetch_account_usage_summary(auth::AuthManager& auth) {
  api::ApiRequest request = get_request(std::string(kAccountSummaryPath));
  co_return co_await auth.authorized_json<AccountUsageSummaryResponse>(std::move(request));
}

// The id is taken by value: the coroutine holds its own copy even if the caller's is gone before
// the body starts.
asio::awaitable<CoreResult<ProjectUsageSummaryResponse>> fetch_project_usage_summary(auth::AuthManager& auth,
                                                                                     Uuid project_id) {
  api::ApiRequest request = get_request(project_summary_path(project_id));
  co_return co_await auth.authorized_json<ProjectUsageSummaryResponse>(std::move(request));
}

asio::awaitable<CoreResult<PlatformOverviewResponse>> fetch_platform_overview(auth::AuthManager& auth) {
  api::ApiRequest request = get_request(std::string(kPlatformOverviewPath));
  co_return co_await auth.authorized_json<PlatformOverviewResponse>(std::move(request));
}

// The texts are owned strings, not views as in timeseries_query, because the body may start after
// the caller's temporaries have been destroyed.
asio::awaitable<CoreResult<UsageTimeseriesResponse>> fetch_account_timeseries(auth::AuthManager& auth, std::string bucket,
                                                                             std::string protocol,
                                                                             std::optional<Timestamp> start_at,
                                                                             std::optional<Timestamp> end_at) {
  api::ApiRequest request =
      get_request(std::string(kAccountTimeseriesPath), timeseries_query(bucket, protocol, start_at, end_at));
  co_return co_await auth.authorized_json<UsageTimeseriesResponse>(std::move(request));
}

asio::awaitable<CoreResult<UsageTimeseriesResponse>> fetch_project_timeseries(auth::AuthManager& auth, Uuid project_id,
                                                                             std::string bucket, std::string protocol,
                                                                             std::optional<Timestamp> start_at,
                                                                             std::optional<Timestamp> end_at) {
  api::ApiRequest request =
      get_request(project_timeseries_path(project_id), timeseries_query(bucket, protocol, start_at, end_at));
  co_return co_await auth.authorized_json<UsageTimeseriesResponse>(std::move(request));
}

}  // namespace vuru::core::usage
