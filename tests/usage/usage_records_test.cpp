/*
 * Checks how usage records are read from JSON and written back, and next to that the time parser,
 * the query pairs of a time series and the permission flags. Bodies come from the static builders
 * of FakeUsage or are written out in the test, and one fragment is often swapped to make a single
 * deviation. Each body then goes through the JSON reader, after which the test looks either at the
 * error text or at the text written from the record. The tests share no state, so their order does
 * not matter.
 */
#include "core/usage/records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/account/permissions.hpp"
#include "core/net/url.hpp"
#include "core/usage/usage.hpp"
#include "tests/fake_service/fake_usage.hpp"

namespace vuru::core::usage {
namespace {

using vuru::test::FakeUsage;

// An unexpected success is reported here and gives an empty string, so a caller that searches it
// for an error text fails too.
template <class T>
std::string read_error(std::string_view body) {
  auto r = json::from_text<T>(body);
  EXPECT_FALSE(r) << body;
  return r ? std::string() : r.error().text();
}

// Reads a body and writes the record again, so the result shows what the record kept and in which
// form. The checks are EXPECT with an early return because ASSERT macros work only in functions
// returning void.
template <class T>
std::string round_trip(std::string_view body) {
  auto r = json::from_text<T>(body);
  EXPECT_TRUE(r) << (r ? "" : r.error().text());
  if (!r) return {};
  auto text = json::to_text(*r);
  EXPECT_TRUE(text);
  return text ? *text : std::string();
}

// Replaces the first occurrence of `from` in `text`.
std::string with(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  // A fragment that is not in the body fails the test. Without this check a changed builder would
  // leave the body as it was, and the case would test nothing.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(UsageRecords, SummaryIsWrittenBackNormalisedInMemberOrder) {
  // 18446744073709551615 is the largest unsigned 64-bit number. It has to come back digit for
  // digit as metered_bytes, which a signed integer or a double could not hold.
  const std::string out = round_trip<AccountUsageSummaryResponse>(FakeUsage::account_summary_json(18446744073709551615u));
  // The metrics block is expected five times with the same values, so it is spelled once. The
  // average is written as 12.0 because it may have a fraction, while the counts stay whole
  // numbers.
  const std::string m =
      R"({"request_count":1,"success_count":1,"client_error_count":1,"server_error_count":1,"failed_count":1,)"
      R"("unique_visitors_estimate":1,"upstream_bytes":1,"downstream_bytes":1,"billable_bytes":1,)"
      R"("average_duration_ms":12.0,"maximum_duration_ms":1,"last_request_at":"2024-05-01T00:00:00Z"})";
  // The comparison covers the full text, so member order counts as well as the values. The time in
  // generated_at keeps its +08:00 offset instead of being moved to UTC.
  EXPECT_EQ(out,
            R"({"generated_at":"2024-05-01T08:00:00.5+08:00","timezone_name":"Asia/Shanghai",)"
            R"("cycle_start":"2024-05-01T00:00:00Z","cycle_end":"2024-06-01T00:00:00Z",)"
            R"("metered_bytes":18446744073709551615,"pending_meter_bytes":0,)"
            R"("resources":{"project_count":2,"active_project_count":1,"registered_device_count":3,"online_device_count":1},)"
            R"("api_document_metrics":{"available":true,"document_project_count":1,"operation_count":4,)"
            R"("published_project_count":1,"portal_enabled_project_count":0,"sync_error_project_count":0,)"
            R"("conflict_project_count":0,"remote_candidate_version_count":0,"remote_version_pending_project_count":0,)"
            R"("last_document_activity_at":null},"metrics":)" +
                m + R"(,"http_metrics":)" + m + R"(,"websocket_metrics":)" + m + R"(,"webhook_inbox_metrics":)" + m +
                R"(,"document_portal_metrics":)" + m + "}");
}

TEST(UsageRecords, MetricsBlockRules) {
  struct Case {
    std::string body;
    std::string written;  // empty: the read fails with `error`
    std::string error;
  };
  // The argument 7 fills the counts and the maximum duration, while the average stays 12. The
  // fragments replaced below depend on exactly these values.
  const std::string base = FakeUsage::metrics_json(7);
  // Starting at the member before last_request_at ties its place to the check, and the closing
  // brace added in the cases shows that it is the last member.
  const std::string tail = R"("maximum_duration_ms":7,"last_request_at":)";
  // The average may be left out and is then written as null, but last_request_at must be present
  // even though it may be null. Counts take unsigned 64-bit numbers only: -1 is an invalid value,
  // while 1.0 and 18446744073709551616, one past the largest, are invalid types. A time loses a
  // fraction of zeros and gets T as its separator. An array is read by position and needs twelve
  // elements: eleven give a length error, thirteen a trailing one.
  const std::vector<Case> cases = {
      {with(base, R"("average_duration_ms":12,)", ""), R"("average_duration_ms":null,)", ""},
      {with(base, R"("average_duration_ms":12,)", R"("average_duration_ms":null,)"), R"("average_duration_ms":null,)", ""},
      {with(base, R"("average_duration_ms":12,)", R"("average_duration_ms":0.1,)"), R"("average_duration_ms":0.1,)", ""},
      {with(base, R"("average_duration_ms":12,)", R"("average_duration_ms":1e21,)"), R"("average_duration_ms":1e21,)", ""},
      {with(base, R"("last_request_at":"2024-05-01T00:00:00Z")", R"("last_request_at":null)"), tail + "null}", ""},
      {with(base, R"("last_request_at":"2024-05-01T00:00:00Z")", R"("last_request_at":"2024-05-01T00:00:00.000000Z")"),
       tail + R"("2024-05-01T00:00:00Z"})", ""},
      {with(base, R"("last_request_at":"2024-05-01T00:00:00Z")", R"("last_request_at":"2024-05-01x00:00:00-00:30")"),
       tail + R"("2024-05-01T00:00:00-00:30"})", ""},
      {with(base, R"("request_count":7,)", R"("extra":{"a":[1,{"b":null}]},"request_count":7,)"), R"("request_count":7,)", ""},
      {with(base, R"(,"last_request_at":"2024-05-01T00:00:00Z")", ""), "", "missing field `last_request_at`"},
      {with(with(base, R"("request_count":7,)", ""), R"("failed_count":7,)", ""), "", "missing field `request_count`"},
      {with(base, R"("request_count":7,)", R"("request_count":7,"request_count":7,)"), "", "duplicate field `request_count`"},
      {with(base, R"("request_count":7,)", R"("request_count":-1,)"), "", "invalid value"},
      {with(base, R"("request_count":7,)", R"("request_count":1.0,)"), "", "invalid type"},
      {with(base, R"("request_count":7,)", R"("request_count":18446744073709551616,)"), "", "invalid type"},
      {with(base, R"("request_count":7,)", R"("request_count":"5",)"), "", "invalid type"},
      {with(base, R"("average_duration_ms":12,)", R"("average_duration_ms":"12",)"), "", "invalid type"},
      {with(base, R"("last_request_at":"2024-05-01T00:00:00Z")", R"("last_request_at":"2024-05-01")"), "", "RFC 3339"},
      {with(base, R"("last_request_at":"2024-05-01T00:00:00Z")", R"("last_request_at":"2024-05-01T08:00:00")"), "", "RFC 3339"},
      {with(base, R"("last_request_at":"2024-05-01T00:00:00Z")", R"("last_request_at":"2024-05-01T00:00:00+24:00")"), "",
       "out of range"},
      {"[1,2,3,4,5,6,7,8,9,null,11,null]", R"("average_duration_ms":null,"maximum_duration_ms":11,"last_request_at":null})", ""},
      {"[1,2,3,4,5,6,7,8,9,null,11]", "", "invalid length 11, expected struct UsageMetricsResponse with 12 elements"},
      {"[1,2,3,4,5,6,7,8,9,null,11,null,13]", "", "trailing"},
      {"5", "", "expected struct UsageMetricsResponse"},
  };
  for (const auto& c : cases) {
    if (c.written.empty()) {
      // Only part of the message is compared, since the reader may add more text around it.
      EXPECT_NE(read_error<UsageMetricsResponse>(c.body).find(c.error), std::string::npos) << c.body;
    } else {
      EXPECT_NE(round_trip<UsageMetricsResponse>(c.body).find(c.written), std::string::npos) << c.body;
    }
  }
}

TEST(UsageRecords, EveryRecordRefusesMissingDuplicateShortAndTrailingInput) {
  const std::string summary = FakeUsage::account_summary_json();
  // The id is given in upper case without hyphens, so that the written form below differs from the
  // one read.
  const std::string project = FakeUsage::project_summary_json("6F0C1C9E3A514B8E9A7E0D3C2B1A0F11");
  const std::string overview = FakeUsage::platform_overview_json();
  const std::string series = FakeUsage::timeseries_json(
      "6f0c1c9e-3a51-4b8e-9a7e-0d3c2b1a0f11", {FakeUsage::point_json("2024-05-01T00:00:00Z", "2024-05-01T01:00:00Z")});
  // With nothing present, the first member in order is the one reported. The 30 characters take in
  // the 28 of the message up to the closing backtick and the start of the text after it.
  EXPECT_EQ(read_error<AccountUsageSummaryResponse>("{}").substr(0, 30), "missing field `generated_at` a");
  // A complete second metrics block is put in front of the existing one. Equal or not, a repeated
  // member is refused rather than the last one winning.
  EXPECT_NE(read_error<AccountUsageSummaryResponse>(with(summary, R"("pending_meter_bytes":0,)",
                                                         R"("pending_meter_bytes":0,"metrics":)" + FakeUsage::metrics_json() + ","))
                .find("duplicate field `metrics`"),
            std::string::npos);
  EXPECT_NE(read_error<AccountUsageSummaryResponse>(with(summary, R"("project_count":2,)", R"("project_count":2,"project_count":2,)"))
                .find("duplicate field `project_count`"),
            std::string::npos);
  // A nested record may also be given as an array, and the length error then names the nested
  // record, not the outer one.
  EXPECT_NE(read_error<AccountUsageSummaryResponse>(with(summary, R"({"project_count":2,"active_project_count":1,"registered_device_count":3,"online_device_count":1})", "[2,1,3]"))
                .find("invalid length 3, expected struct AccountResourceUsageResponse with 4 elements"),
            std::string::npos);
  // The original object is moved under the unknown member x, which is ignored. The body thus stays
  // valid JSON and the null is its only fault.
  EXPECT_NE(read_error<AccountUsageSummaryResponse>(with(summary, R"("resources":{)", R"("resources":null,"x":{)"))
                .find("invalid type: null"),
            std::string::npos);
  EXPECT_NE(read_error<AccountUsageSummaryResponse>(summary + " x").find("trailing"), std::string::npos);
  // White space after the body is accepted, unlike the x in the check before.
  EXPECT_FALSE(round_trip<AccountUsageSummaryResponse>(summary + " \n").empty());
  // The array is one short of the record's thirteen members, yet the error is about the type:
  // elements are read in order, and the first, 1, is no time.
  EXPECT_NE(read_error<AccountUsageSummaryResponse>(R"([1,2,3,4,5,6,7,8,9,10,11,12])").find("invalid type"), std::string::npos);

  // Project summary: the id in any standard form is written lower-case hyphenated.
  EXPECT_NE(round_trip<ProjectUsageSummaryResponse>(project).find(R"("project_id":"6f0c1c9e-3a51-4b8e-9a7e-0d3c2b1a0f11")"),
            std::string::npos);
  // The end of the cycle is required to be a time, unlike last_request_at, which may be null.
  EXPECT_NE(read_error<ProjectUsageSummaryResponse>(with(project, R"("cycle_end":"2024-06-01T00:00:00+08:00")", R"("cycle_end":null)"))
                .find("invalid type: null"),
            std::string::npos);
  EXPECT_NE(read_error<ProjectUsageSummaryResponse>(with(project, R"("timezone_name":"Asia/Shanghai",)", ""))
                .find("missing field `timezone_name`"),
            std::string::npos);
  EXPECT_NE(read_error<ProjectUsageSummaryResponse>(with(project, "6F0C1C9E3A514B8E9A7E0D3C2B1A0F11", "abc"))
                .find("UUID parsing failed: "),
            std::string::npos);
  EXPECT_NE(read_error<ProjectUsageSummaryResponse>(with(project, R"(,"last_request_at":"2024-05-01T00:00:00Z")", ""))
                .find("missing field `last_request_at`"),
            std::string::npos);

  // Platform overview: generated_at first in the body, last when written.
  EXPECT_EQ(round_trip<PlatformOverviewResponse>(overview),
            R"({"registered_user_count":10,"online_account_count":2,"online_device_count":3,"registered_device_count":12,)"
            R"("registered_device_identity_count":11,"associated_physical_device_count":9,"online_device_identity_count":3,)"
            R"("active_physical_device_count":4,"generated_at":"2024-05-01T00:00:00Z"})");
  // Two complete bodies in a row are refused as well, so a reader cannot take the first and drop
  // the second.
  EXPECT_NE(read_error<PlatformOverviewResponse>(overview + overview).find("trailing"), std::string::npos);
  EXPECT_NE(read_error<PlatformOverviewResponse>("[1,2,3,4,5,6,7,8]").find(
                "invalid length 8, expected struct PlatformOverviewResponse with 9 elements"),
            std::string::npos);
  // The positions of an array follow the written order, so the time comes ninth here although the
  // object body has it first. An offset of +00:00 is written as Z.
  EXPECT_EQ(round_trip<PlatformOverviewResponse>(R"([1,2,3,4,5,6,7,8,"2024-05-01T00:00:00+00:00"])"),
            R"({"registered_user_count":1,"online_account_count":2,"online_device_count":3,"registered_device_count":4,)"
            R"("registered_device_identity_count":5,"associated_physical_device_count":6,"online_device_identity_count":7,)"
            R"("active_physical_device_count":8,"generated_at":"2024-05-01T00:00:00Z"})");

  // Time series.
  const std::string written = round_trip<UsageTimeseriesResponse>(series);
  EXPECT_NE(written.find(R"("history_days":90,"points":[{"bucket_start":"2024-05-01T00:00:00Z","bucket_end":"2024-05-01T01:00:00Z","metrics":{)"),
            std::string::npos)
      << written;
  // A series without points is valid and keeps an empty array instead of null.
  EXPECT_NE(round_trip<UsageTimeseriesResponse>(FakeUsage::timeseries_json("6f0c1c9e-3a51-4b8e-9a7e-0d3c2b1a0f11", {}))
                .find(R"("points":[]})"),
            std::string::npos);
  // Each row swaps one fragment of the series, and an empty error means that the body still reads.
  // For history_days, 4294967296 is one more than an unsigned 32-bit number holds. The scope_id
  // row adds a second id beside the one already in the body, and the last row shows that unknown
  // members inside a point are ignored.
  for (const auto& [from, to, error] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {R"("points":[)", R"("points":null,"x":[)", "invalid type: null"},
           {R"("history_days":90,)", "", "missing field `history_days`"},
           {R"("history_days":90,)", R"("history_days":-1,)", "invalid value"},
           {R"("history_days":90,)", R"("history_days":4294967296,)", "invalid value"},
           {R"("scope_type":"account",)", R"("scope_type":"account","scope_id":"00000000-0000-0000-0000-000000000000",)", "duplicate field `scope_id`"},
           {R"("bucket_end":"2024-05-01T01:00:00Z",)", "", "missing field `bucket_end`"},
           {R"("bucket_end":"2024-05-01T01:00:00Z",)", R"("bucket_end":"2024-05-01T01:00:00Z","z":1,)", ""},
       }) {
    const std::string body = with(series, from, to);
    if (error.empty()) {
      EXPECT_FALSE(round_trip<UsageTimeseriesResponse>(body).empty());
    } else {
      EXPECT_NE(read_error<UsageTimeseriesResponse>(body).find(error), std::string::npos) << body;
    }
  }
  // A point needs its metrics block, and null is no substitute. The real block moves to the
  // ignored member m to keep the JSON valid.
  EXPECT_NE(read_error<UsageTimeseriesResponse>(with(series, R"(,"metrics":{"request_count")", R"(,"metrics":null,"m":{"request_count")"))
                .find("expected struct UsageMetricsResponse"),
            std::string::npos);
}

TEST(UsageRecords, TimeseriesRequestReadsObjectsAndArrays) {
  struct Case {
    std::string value;
    std::string error;  // empty: reads
  };
  // In an object both times may be missing, null or an empty string, and unknown members such as
  // scope are ignored. In an array all four positions must be filled, so two elements are too few
  // even though the other two could be null. Reading from a parsed value words an overlong array
  // differently from reading text, which reports trailing input.
  const std::vector<Case> cases = {
      {R"({"bucket":"day","protocol":"all"})", ""},
      {R"({"bucket":"day","protocol":"all","start_at":null,"scope":"x"})", ""},
      {R"({"bucket":"day","protocol":"all","start_at":""})", ""},
      {R"({})", "missing field `bucket`"},
      {R"({"bucket":"day"})", "missing field `protocol`"},
      {R"({"bucket":5,"protocol":"all"})", "invalid type: integer `5`, expected a string"},
      {R"({"bucket":"day","protocol":"all","end_at":1})", "expected a string"},
      {R"(["hour","http",null,null])", ""},
      {R"(["hour","http"])", "invalid length 2, expected struct UsageTimeseriesCommandRequest with 4 elements"},
      {R"(["hour","http",null,null,null])", "invalid length 5, expected fewer elements in array"},
      {R"("hour")", "expected struct UsageTimeseriesCommandRequest"},
  };
  for (const auto& c : cases) {
    auto parsed = json::parse_value(c.value);
    // A case that is no valid JSON stops the test here, so it cannot pass as a refused record.
    ASSERT_TRUE(parsed) << c.value;
    auto r = json::from_value<UsageTimeseriesCommandRequest>(*parsed);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.value << ": " << (r ? "" : r.error().text());
    } else {
      ASSERT_FALSE(r) << c.value;
      EXPECT_NE(r.error().text().find(c.error), std::string::npos) << r.error().text();
    }
  }
  auto empty = json::from_value<UsageTimeseriesCommandRequest>(*json::parse_value(R"({"bucket":"day","protocol":"all","start_at":""})"));
  ASSERT_TRUE(empty);
  // An empty start_at is kept as a present, empty string. It is not the same as the absent end_at,
  // so code using the record can tell them apart.
  EXPECT_EQ(empty->start_at, std::optional<std::string>(""));
  EXPECT_EQ(empty->end_at, std::nullopt);
}

TEST(UsageRecords, DateTimeSeparatorIsAnOptionOfTheTimestampParser) {
  // These three separators are accepted by both parsers.
  for (const std::string_view sep : {"T", "t", " "}) {
    const std::string text = "2024-05-01" + std::string(sep) + "08:00:00Z";
    EXPECT_TRUE(Timestamp::parse_rfc3339(text)) << text;
    EXPECT_TRUE(parse_datetime(text)) << text;
  }
  // Here the two parsers differ: the strict one refuses the text, while parse_datetime takes it
  // and the time is written with T.
  for (const std::string_view sep : {"_", "x", "\t", "/"}) {
    const std::string text = "2024-05-01" + std::string(sep) + "08:00:00Z";
    EXPECT_FALSE(Timestamp::parse_rfc3339(text)) << text;
    auto wide = parse_datetime(text);
    ASSERT_TRUE(wide) << text;
    EXPECT_EQ(*wide->format_rfc3339(), "2024-05-01T08:00:00Z");
  }
  // The separator must be one byte: the character in the first text takes two in UTF-8, and the
  // second text has none. A date alone, an empty text and a time without an offset are refused
  // too. The first literal is split because a hex escape takes all hex digits after it and would
  // swallow the 08.
  for (const std::string_view text : {"2024-05-01\xc3\xa9" "08:00:00Z", "2024-05-0108:00:00Z", "2024-05-01", "", "2024-05-01T08:00:00"}) {
    EXPECT_FALSE(parse_datetime(text)) << text;
  }
}

TEST(UsageRecords, QueryPairsAreSentFormEncodedInOrder) {
  // Expected query texts: urllib.parse.urlencode of the pairs (python3, at development time).
  struct Case {
    std::optional<std::string> start_at;
    std::optional<std::string> end_at;
    std::string query;
  };
  // A time that is not given adds no pair, not an empty one. Given times are sent in normalised
  // form: t, a space or an underscore becomes T, .500 becomes .5, .000 disappears, and twelve
  // fraction digits are cut to nine. The plus of an offset must go out as %2B, since form decoding
  // reads a bare plus as a space.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "bucket=hour&protocol=websocket"},
      {"2024-05-01T00:00:00+08:00", std::nullopt, "bucket=hour&protocol=websocket&start_at=2024-05-01T00%3A00%3A00%2B08%3A00"},
      {std::nullopt, "2024-05-01t08:00:00z", "bucket=hour&protocol=websocket&end_at=2024-05-01T08%3A00%3A00Z"},
      {"2024-05-01t08:00:00.500+08:00", "2024-05-01 00:00:00+00:00",
       "bucket=hour&protocol=websocket&start_at=2024-05-01T08%3A00%3A00.5%2B08%3A00&end_at=2024-05-01T00%3A00%3A00Z"},
      {"2024-12-31T23:59:59.123456789123-09:30", "2025-01-01_00:00:00.000Z",
       "bucket=hour&protocol=websocket&start_at=2024-12-31T23%3A59%3A59.123456789-09%3A30&end_at=2025-01-01T00%3A00%3A00Z"},
  };
  for (const auto& c : cases) {
    std::optional<Timestamp> start;
    std::optional<Timestamp> end;
    // The result is dereferenced without a check, so the times in the table must be readable ones.
    if (c.start_at) start = *parse_datetime(*c.start_at);
    if (c.end_at) end = *parse_datetime(*c.end_at);
    const auto pairs = timeseries_query("hour", "websocket", start, end);
    std::string query;
    for (const auto& [name, value] : pairs) {
      // Pairs are joined in the order returned, which is what the test fixes. Only the value is
      // encoded, as the names hold nothing that needs it.
      query += (query.empty() ? "" : "&") + name + "=" + net::form_urlencode(value);
    }
    EXPECT_EQ(query, c.query);
  }
}

TEST(AccountPermissions, OnlyAnEffectiveTrueFlagOfTheExactKeyIsGranted) {
  constexpr std::string_view kKey = account::kPlatformOverviewPermission;
  struct Case {
    std::string items;
    bool granted;
  };
  // Each entry gives the key, the value as raw JSON text and whether it is effective. The string
  // "true", the number 1 and null are no grant, and a key that differs in case or by a trailing
  // space does not match. An unrelated entry in front does not hide the right one.
  const std::vector<Case> cases = {
      {FakeUsage::permissions_json({{std::string(kKey), "true", true}}), true},
      {FakeUsage::permissions_json({{std::string(kKey), "true", false}}), false},
      {FakeUsage::permissions_json({{std::string(kKey), "false", true}}), false},
      {FakeUsage::permissions_json({{std::string(kKey), "\"true\"", true}}), false},
      {FakeUsage::permissions_json({{std::string(kKey), "1", true}}), false},
      {FakeUsage::permissions_json({{std::string(kKey), "null", true}}), false},
      {FakeUsage::permissions_json({{"Internal.platform_overview.enabled", "true", true}}), false},
      {FakeUsage::permissions_json({{std::string(kKey) + " ", "true", true}}), false},
      {FakeUsage::permissions_json({{"other", "true", true}, {std::string(kKey), "true", true}}), true},
      {R"({"items":[]})", false},
  };
  for (const auto& c : cases) {
    auto flags = json::from_text<account::AccountPermissionFlags>(c.items);
    // Values of other types must still read: they deny the permission without failing the whole
    // list.
    ASSERT_TRUE(flags) << c.items << ": " << flags.error().text();
    EXPECT_EQ(flags->is_granted(kKey), c.granted) << c.items;
  }
  // An item with nothing but a key and a value fails the read, instead of counting as effective or
  // not.
  EXPECT_FALSE(json::from_text<account::AccountPermissionFlags>(R"({"items":[{"key":"k","value":true}]})"));
}

}  // namespace
}  // namespace vuru::core::usage
