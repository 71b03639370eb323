#pragma once
// FakeUsage: the usage endpoints of the fake service (account and project summaries, platform
// overview, account and project time series) and the account's permission flags, answered from
// bodies the test scripts. The raw query of each request stays in the service's request log.
// Refusals (an error envelope with a code), bare error statuses and malformed bodies are queued
// for the next matching request, ahead of the scripted answer.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/fake_service/fake_service.hpp"

namespace vuru::test {

class FakeUsage {
 public:
  static constexpr std::string_view kAccountSummary = "/api/v1/account/usage/summary";
  static constexpr std::string_view kAccountTimeseries = "/api/v1/account/usage/timeseries";
  static constexpr std::string_view kPlatformOverview = "/api/v1/account/platform-overview";
  static constexpr std::string_view kPermissions = "/api/v1/account/permissions";
  static std::string project_summary_path(std::string_view project_id);
  static std::string project_timeseries_path(std::string_view project_id);

  explicit FakeUsage(FakeService& service) : service_(service) {}

  // --- Bodies (compact JSON objects with every member) ---
  // A metrics block whose counters are all `count` (average 12, last request at the given text).
  static std::string metrics_json(std::uint64_t count = 1, std::string_view last_request_at = "\"2024-05-01T00:00:00Z\"");
  static std::string account_summary_json(std::uint64_t metered_bytes = 1);
  static std::string project_summary_json(std::string_view project_id);
  static std::string platform_overview_json();
  static std::string timeseries_json(std::string_view scope_id, const std::vector<std::string>& points_json);
  static std::string point_json(std::string_view bucket_start, std::string_view bucket_end);
  // {"items":[…]} with one item per (key, value JSON, effective).
  static std::string permissions_json(const std::vector<std::tuple<std::string, std::string, bool>>& items);

  // --- Sticky answers (every matching GET) ---
  void answer(std::string_view path, std::string body, std::uint16_t status = 200);
  void answer_account_summary(std::string body = account_summary_json()) { answer(kAccountSummary, std::move(body)); }
  void answer_platform_overview(std::string body = platform_overview_json()) {
    answer(kPlatformOverview, std::move(body));
  }
  void answer_permissions(std::string body) { answer(kPermissions, std::move(body)); }
  // The flag list with "internal.platform_overview.enabled" as given.
  void grant_platform_overview(bool granted, bool effective = true);

  // --- Queued answers (the next matching GET only) ---
  // An error envelope {"code":…,"message":…} with this status.
  void refuse_next(std::string_view path, std::string code, std::uint16_t status = 401);
  // A bare status with an empty body (its default code applies).
  void fail_next(std::string_view path, std::uint16_t status);
  // A success status with this body as it is.
  void malformed_next(std::string_view path, std::string body);

  // The requests to `path`, in order.
  std::vector<FakeRequest> requests_to(std::string_view path) const;

 private:
  FakeService& service_;
};

}  // namespace vuru::test
