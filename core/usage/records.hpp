/*
 * Holds plain data structs with no logic of their own: the static `json_fields` table of each
 * pairs a JSON key with a pointer to the member that stores it, and the JSON layer works from that
 * table in both directions. The small blocks come first because the summaries and the time-series
 * point embed them by value and need their complete types. Date-times go through the codecs of
 * usage/date_time.hpp, named entry by entry, while numbers, texts, identifiers and nested records
 * use plain fields. An error inside a nested block fails the read of the whole record around it.
 */
#pragma once
// The usage records of the REST API: the account and project usage summaries, the platform
// overview and the usage time series, with the counter and API-document blocks they embed; and
// the time-series request the front end sends. Each record is read strictly (unknown keys skipped
// at every level, a repeated key or a missing member refused, the array form accepted, only white
// space after a whole body) and written compact in member order. Date-times keep the offset they
// were read with (usage/date_time.hpp); identifiers are written lower-case and hyphenated.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/common/timestamp.hpp"
#include "core/common/uuid.hpp"
#include "core/json/json.hpp"
#include "core/usage/date_time.hpp"

namespace vuru::core::usage {

// The counters of one scope and period (also one per traffic channel).
struct UsageMetricsResponse {
  // The zero defaults serve a record built in code. A read does not fall back on them: a body
  // without one of these counters is refused, not taken as 0. Nothing here ties the counters
  // together either, so a request count of 2 beside a success count of 3 is held as it came.
  std::uint64_t request_count = 0;
  std::uint64_t success_count = 0;
  std::uint64_t client_error_count = 0;
  std::uint64_t server_error_count = 0;
  std::uint64_t failed_count = 0;
  std::uint64_t unique_visitors_estimate = 0;
  // Byte totals pass the 32-bit range at 4294967296, which is 4 GiB, so they need the 64-bit type.
  std::uint64_t upstream_bytes = 0;
  std::uint64_t downstream_bytes = 0;
  std::uint64_t billable_bytes = 0;
  // May be absent; none and non-finite values are written as null, others shortest with ".0" kept.
  std::optional<double> average_duration_ms;
  std::uint64_t maximum_duration_ms = 0;
  // Unlike the average above, leaving this key out is an error; a scope without a last request has
  // to say so with an explicit null, which reads as none.
  std::optional<Timestamp> last_request_at;  // the key is required, null allowed

  static constexpr std::string_view json_name = "UsageMetricsResponse";
  // The table has to stay below the members, since the initializer of a static member sees only
  // names already declared. Its order is the order of the written keys, and in the array form,
  // which has no keys, position alone tells the values apart. A member added without an entry
  // still compiles but is neither read nor written; one added with a plain entry becomes a
  // required key, unless it is an optional.
  static constexpr auto json_fields = json::fields(
      json::field("request_count", &UsageMetricsResponse::request_count),
      json::field("success_count", &UsageMetricsResponse::success_count),
      json::field("client_error_count", &UsageMetricsResponse::client_error_count),
      json::field("server_error_count", &UsageMetricsResponse::server_error_count),
      json::field("failed_count", &UsageMetricsResponse::failed_count),
      json::field("unique_visitors_estimate", &UsageMetricsResponse::unique_visitors_estimate),
      json::field("upstream_bytes", &UsageMetricsResponse::upstream_bytes),
      json::field("downstream_bytes", &UsageMetricsResponse::downstream_bytes),
      json::field("billable_bytes", &UsageMetricsResponse::billable_bytes),
      json::field("average_duration_ms", &UsageMetricsResponse::average_duration_ms),
      json::field("maximum_duration_ms", &UsageMetricsResponse::maximum_duration_ms),
      json::custom_field<OptionalDateTimeCodec>("last_request_at", &UsageMetricsResponse::last_request_at,
                                                json::nullable_required));
};

// The API-document activity of the account.
struct ApiDocumentMetadataResponse {
  // False does not shorten the record: the counters and the date-time key after it are still
  // required.
  bool available = false;
  std::uint64_t document_project_count = 0;
  std::uint64_t operation_count = 0;
  std::uint64_t published_project_count = 0;
  std::uint64_t portal_enabled_project_count = 0;
  std::uint64_t sync_error_project_count = 0;
  std::uint64_t conflict_project_count = 0;
  std::uint64_t remote_candidate_version_count = 0;
  std::uint64_t remote_version_pending_project_count = 0;
  // Null reads as none, so a reader must test for a value before using the time.
  std::optional<Timestamp> last_document_activity_at;  // the key is required, null allowed

  static constexpr std::string_view json_name = "ApiDocumentMetadataResponse";
  // The last entry needs `nullable_required` to keep a missing key apart from a null one; both
  // would otherwise leave the same empty optional behind.
  static constexpr auto json_fields = json::fields(
      json::field("available", &ApiDocumentMetadataResponse::available),
      json::field("document_project_count", &ApiDocumentMetadataResponse::document_project_count),
      json::field("operation_count", &ApiDocumentMetadataResponse::operation_count),
      json::field("published_project_count", &ApiDocumentMetadataResponse::published_project_count),
      json::field("portal_enabled_project_count", &ApiDocumentMetadataResponse::portal_enabled_project_count),
      json::field("sync_error_project_count", &ApiDocumentMetadataResponse::sync_error_project_count),
      json::field("conflict_project_count", &ApiDocumentMetadataResponse::conflict_project_count),
      json::field("remote_candidate_version_count", &ApiDocumentMetadataResponse::remote_candidate_version_count),
      json::field("remote_version_pending_project_count",
                  &ApiDocumentMetadataResponse::remote_version_pending_project_count),
      json::custom_field<OptionalDateTimeCodec>("last_document_activity_at",
                                                &ApiDocumentMetadataResponse::last_document_activity_at,
                                                json::nullable_required));
};

// The project and device counts of the account.
struct AccountResourceUsageResponse {
  // The active and online counts are stored beside the totals, not derived from them, and no check
  // here keeps them at or below those totals.
  std::uint64_t project_count = 0;
  std::uint64_t active_project_count = 0;
  std::uint64_t registered_device_count = 0;
  std::uint64_t online_device_count = 0;

  static constexpr std::string_view json_name = "AccountResourceUsageResponse";
  static constexpr auto json_fields = json::fields(
      json::field("project_count", &AccountResourceUsageResponse::project_count),
      json::field("active_project_count", &AccountResourceUsageResponse::active_project_count),
      json::field("registered_device_count", &AccountResourceUsageResponse::registered_device_count),
      json::field("online_device_count", &AccountResourceUsageResponse::online_device_count));
};

// GET api/v1/account/usage/summary: the account's usage in the current cycle.
struct AccountUsageSummaryResponse {
  // Reading and writing do not always give back the same text. For example, "2024-05-01
  // 10:00:00.500+00:00" is accepted with its blank and is written as "2024-05-01T10:00:00.5Z"; the
  // instant is the same. Compare such values as timestamps, not as strings.
  Timestamp generated_at;
  // Kept as text only: it is not applied to the date-times of this record, which carry their own
  // offsets.
  std::string timezone_name;
  // Null is refused for both ends of the cycle, because the plain codec asks for a string.
  Timestamp cycle_start;
  Timestamp cycle_end;
  std::uint64_t metered_bytes = 0;
  std::uint64_t pending_meter_bytes = 0;
  AccountResourceUsageResponse resources;
  ApiDocumentMetadataResponse api_document_metrics;
  // This block and the four after it share one type and are read independently. Nothing here adds
  // the channel blocks up or compares them with this one.
  UsageMetricsResponse metrics;
  UsageMetricsResponse http_metrics;
  UsageMetricsResponse websocket_metrics;
  UsageMetricsResponse webhook_inbox_metrics;
  UsageMetricsResponse document_portal_metrics;

  static constexpr std::string_view json_name = "AccountUsageSummaryResponse";
  // Because the five metrics blocks have the same type, an entry that paired a key with the wrong
  // block would still compile and would silently swap the figures, so check the key against the
  // member when editing.
  static constexpr auto json_fields = json::fields(
      json::custom_field<DateTimeCodec>("generated_at", &AccountUsageSummaryResponse::generated_at),
      json::field("timezone_name", &AccountUsageSummaryResponse::timezone_name),
      json::custom_field<DateTimeCodec>("cycle_start", &AccountUsageSummaryResponse::cycle_start),
      json::custom_field<DateTimeCodec>("cycle_end", &AccountUsageSummaryResponse::cycle_end),
      json::field("metered_bytes", &AccountUsageSummaryResponse::metered_bytes),
      json::field("pending_meter_bytes", &AccountUsageSummaryResponse::pending_meter_bytes),
      json::field("resources", &AccountUsageSummaryResponse::resources),
      json::field("api_document_metrics", &AccountUsageSummaryResponse::api_document_metrics),
      json::field("metrics", &AccountUsageSummaryResponse::metrics),
      json::field("http_metrics", &AccountUsageSummaryResponse::http_metrics),
      json::field("websocket_metrics", &AccountUsageSummaryResponse::websocket_metrics),
      json::field("webhook_inbox_metrics", &AccountUsageSummaryResponse::webhook_inbox_metrics),
      json::field("document_portal_metrics", &AccountUsageSummaryResponse::document_portal_metrics));
};

// GET api/v1/projects/<id>/usage/summary: one project's usage in the current cycle.
struct ProjectUsageSummaryResponse {
  Timestamp generated_at;
  // Held as a parsed identifier, so a text in upper case is not written back letter for letter.
  Uuid project_id;
  std::string project_name;
  Timestamp cycle_start;
  Timestamp cycle_end;
  // Here the time zone follows the cycle, while the account summary has it before the cycle. The
  // key order of one record therefore cannot be copied to the other without changing its output
  // and its array form.
  std::string timezone_name;
  UsageMetricsResponse metrics;
  UsageMetricsResponse http_metrics;
  UsageMetricsResponse websocket_metrics;
  UsageMetricsResponse webhook_inbox_metrics;
  UsageMetricsResponse document_portal_metrics;

  static constexpr std::string_view json_name = "ProjectUsageSummaryResponse";
  static constexpr auto json_fields = json::fields(
      json::custom_field<DateTimeCodec>("generated_at", &ProjectUsageSummaryResponse::generated_at),
      json::field("project_id", &ProjectUsageSummaryResponse::project_id),
      json::field("project_name", &ProjectUsageSummaryResponse::project_name),
      json::custom_field<DateTimeCodec>("cycle_start", &ProjectUsageSummaryResponse::cycle_start),
      json::custom_field<DateTimeCodec>("cycle_end", &ProjectUsageSummaryResponse::cycle_end),
      json::field("timezone_name", &ProjectUsageSummaryResponse::timezone_name),
      json::field("metrics", &ProjectUsageSummaryResponse::metrics),
      json::field("http_metrics", &ProjectUsageSummaryResponse::http_metrics),
      json::field("websocket_metrics", &ProjectUsageSummaryResponse::websocket_metrics),
      json::field("webhook_inbox_metrics", &ProjectUsageSummaryResponse::webhook_inbox_metrics),
      json::field("document_portal_metrics", &ProjectUsageSummaryResponse::document_portal_metrics));
};

// GET api/v1/account/platform-overview: platform-wide counts; `generated_at` comes last.
struct PlatformOverviewResponse {
  std::uint64_t registered_user_count = 0;
  std::uint64_t online_account_count = 0;
  std::uint64_t online_device_count = 0;
  std::uint64_t registered_device_count = 0;
  std::uint64_t registered_device_identity_count = 0;
  std::uint64_t associated_physical_device_count = 0;
  std::uint64_t online_device_identity_count = 0;
  std::uint64_t active_physical_device_count = 0;
  // Required and never null, as it goes through the plain codec.
  Timestamp generated_at;

  static constexpr std::string_view json_name = "PlatformOverviewResponse";
  // In the array form the date-time is the ninth value, after eight counts, whereas the other
  // records with this key have it first.
  static constexpr auto json_fields = json::fields(
      json::field("registered_user_count", &PlatformOverviewResponse::registered_user_count),
      json::field("online_account_count", &PlatformOverviewResponse::online_account_count),
      json::field("online_device_count", &PlatformOverviewResponse::online_device_count),
      json::field("registered_device_count", &PlatformOverviewResponse::registered_device_count),
      json::field("registered_device_identity_count", &PlatformOverviewResponse::registered_device_identity_count),
      json::field("associated_physical_device_count", &PlatformOverviewResponse::associated_physical_device_count),
      json::field("online_device_identity_count", &PlatformOverviewResponse::online_device_identity_count),
      json::field("active_physical_device_count", &PlatformOverviewResponse::active_physical_device_count),
      json::custom_field<DateTimeCodec>("generated_at", &PlatformOverviewResponse::generated_at));
};

// One bucket of a usage time series.
struct UsageTimeseriesPointResponse {
  // Each bucket carries both of its ends, so a reader need not work out the length from the bucket
  // name or from the next point.
  Timestamp bucket_start;
  Timestamp bucket_end;
  // A full metrics block: even a bucket without traffic has to send its counters and the
  // `last_request_at` key, with null for none.
  UsageMetricsResponse metrics;

  static constexpr std::string_view json_name = "UsageTimeseriesPointResponse";
  static constexpr auto json_fields = json::fields(
      json::custom_field<DateTimeCodec>("bucket_start", &UsageTimeseriesPointResponse::bucket_start),
      json::custom_field<DateTimeCodec>("bucket_end", &UsageTimeseriesPointResponse::bucket_end),
      json::field("metrics", &UsageTimeseriesPointResponse::metrics));
};

// GET .../usage/timeseries: the usage of a scope over a period, bucket by bucket.
struct UsageTimeseriesResponse {
  Timestamp generated_at;
  // The scope texts are not checked against a list, so a reader must cope with a value it does not
  // know.
  std::string scope_type;
  Uuid scope_id;
  // Texts too, so a value unknown to this code is kept and written back unchanged.
  std::string bucket;
  std::string protocol;
  Timestamp start_at;
  Timestamp end_at;
  std::string timezone_name;
  // The one 32-bit number among these records; the largest value it can hold is 4294967295.
  std::uint32_t history_days = 0;
  // May be empty, which is written as [], but the key itself is required. The points stay in the
  // order received; nothing here sorts them or checks that they fill the period.
  std::vector<UsageTimeseriesPointResponse> points;

  static constexpr std::string_view json_name = "UsageTimeseriesResponse";
  static constexpr auto json_fields = json::fields(
      json::custom_field<DateTimeCodec>("generated_at", &UsageTimeseriesResponse::generated_at),
      json::field("scope_type", &UsageTimeseriesResponse::scope_type),
      json::field("scope_id", &UsageTimeseriesResponse::scope_id),
      json::field("bucket", &UsageTimeseriesResponse::bucket),
      json::field("protocol", &UsageTimeseriesResponse::protocol),
      json::custom_field<DateTimeCodec>("start_at", &UsageTimeseriesResponse::start_at),
      json::custom_field<DateTimeCodec>("end_at", &UsageTimeseriesResponse::end_at),
      json::field("timezone_name", &UsageTimeseriesResponse::timezone_name),
      json::field("history_days", &UsageTimeseriesResponse::history_days),
      json::field("points", &UsageTimeseriesResponse::points));
};

// The argument `request` of the time-series commands: texts as passed; the commands check them.
// Absent and null `start_at`/`end_at` are none; an empty text is kept (and fails the check).
struct UsageTimeseriesCommandRequest {
  std::string bucket;
  std::string protocol;
  // Text and not a Timestamp, so "yesterday" passes the JSON read and is left to the command's own
  // check instead of failing as a malformed request.
  std::optional<std::string> start_at;
  std::optional<std::string> end_at;

  static constexpr std::string_view json_name = "UsageTimeseriesCommandRequest";
  // The two times use plain optional fields, so their keys may be left out, in contrast to the
  // nullable date-times of the responses. The two texts before them are required.
  static constexpr auto json_fields = json::fields(
      json::field("bucket", &UsageTimeseriesCommandRequest::bucket),
      json::field("protocol", &UsageTimeseriesCommandRequest::protocol),
      json::field("start_at", &UsageTimeseriesCommandRequest::start_at),
      json::field("end_at", &UsageTimeseriesCommandRequest::end_at));
};

}  // namespace vuru::core::usage
