/*
 * Exercises the usage commands from their JSON arguments to the request sent and the JSON
 * returned. A command passes through stages that the tests pin in order: the shell decodes the
 * arguments, a guard demands an online session, the values are validated, and only then is a
 * request sent. Replies are normalised on the way back, and failures become error objects with a
 * code, category, status and retryable flag. The later tests cover rejected tokens, including two
 * commands that must share one refresh.
 */
#include "desktop/commands/usage_commands.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

#include "tests/usage/usage_context_fixture.hpp"

namespace vuru::desktop::test {
namespace {

// The canonical form, lower case with hyphens. The request paths and the ids in replies are
// compared with it.
const std::string kProject = "6f0c1c9e-3a51-4b8e-9a7e-0d3c2b1a0f11";
constexpr std::string_view kTimeseriesHourWebsocket = R"({"request":{"bucket":"hour","protocol":"websocket"}})";

// Pastes the text in unchanged, so a test can pass an object, an array or an invalid value as the
// request.
std::string timeseries_args(std::string_view request) { return R"({"request":)" + std::string(request) + "}"; }

TEST_F(UsageContextTest, CommandsReturnTheRecordsNormalised) {
  go_online();
  // The largest unsigned 64-bit value. It would be altered by a detour through a double or a
  // signed integer, so finding it intact below shows that neither happens.
  usage_->answer_account_summary(FakeUsage::account_summary_json(18446744073709551615u));
  // The fake answers with the id in upper case without hyphens, while the route uses the canonical
  // form. The test therefore sees both the outgoing and the incoming conversion.
  usage_->answer(FakeUsage::project_summary_path(kProject), FakeUsage::project_summary_json("6F0C1C9E3A514B8E9A7E0D3C2B1A0F11"));
  usage_->answer_platform_overview();
  // The point's start uses a space, a fraction with trailing zeros and +00:00, three spellings
  // that the reply must not repeat.
  const std::string series = FakeUsage::timeseries_json(
      "6F0C1C9E3A514B8E9A7E0D3C2B1A0F11", {FakeUsage::point_json("2024-05-01 00:00:00.500+00:00", "2024-05-01T01:00:00Z")});
  usage_->answer(FakeUsage::kAccountTimeseries, series);
  usage_->answer(FakeUsage::project_timeseries_path(kProject), series);

  auto summary = call("usage_account_summary");
  ASSERT_TRUE(summary.resolved) << summary.json;
  // Compared as text because parsing would hide the order of the keys and the number format, such
  // as 12.0 keeping its decimal.
  EXPECT_NE(summary.json.find(R"({"generated_at":"2024-05-01T08:00:00.5+08:00","timezone_name":"Asia/Shanghai","cycle_start":"2024-05-01T00:00:00Z",)"),
            std::string::npos)
      << summary.json;
  EXPECT_NE(summary.json.find(R"("metered_bytes":18446744073709551615,)"), std::string::npos);
  EXPECT_NE(summary.json.find(R"("average_duration_ms":12.0,)"), std::string::npos);

  // The id is requested and answered in the canonical form, whatever form it was given in.
  for (const std::string id : {"{6F0C1C9E-3A51-4B8E-9A7E-0D3C2B1A0F11}", "6F0C1C9E3A514B8E9A7E0D3C2B1A0F11",
                               "urn:uuid:6f0c1c9e-3a51-4b8e-9a7e-0d3c2b1a0f11"}) {
    auto project = call("usage_project_summary", R"({"projectId":")" + id + R"("})");
    ASSERT_TRUE(project.resolved) << project.json;
    EXPECT_EQ(project.value().at("project_id").as_string(), kProject);
    // An offset other than zero is kept as given; only a zero offset is written as Z.
    EXPECT_EQ(project.value().at("cycle_start").as_string(), "2024-05-01T00:00:00+08:00");
  }
  // Three spellings of the id, braced, bare and URN, all arrive at the one canonical path.
  EXPECT_EQ(sent_to(FakeUsage::project_summary_path(kProject)), 3u);

  auto overview = call("usage_platform_overview");
  ASSERT_TRUE(overview.resolved) << overview.json;
  EXPECT_TRUE(overview.json.ends_with(R"("active_physical_device_count":4,"generated_at":"2024-05-01T00:00:00Z"})"));

  for (const auto& [name, args] : std::vector<std::pair<std::string, std::string>>{
           {"usage_account_timeseries", std::string(kTimeseriesHourWebsocket)},
           {"usage_project_timeseries",
            R"({"projectId":"{6F0C1C9E-3A51-4B8E-9A7E-0D3C2B1A0F11}","request":{"bucket":"hour","protocol":"websocket"}})"}}) {
    auto reply = call(name, args);
    ASSERT_TRUE(reply.resolved) << reply.json;
    EXPECT_EQ(reply.value().at("scope_id").as_string(), kProject);
    // The input 2024-05-01 00:00:00.500+00:00 comes back with a T, the fraction cut to .5 and Z
    // for the zero offset.
    EXPECT_EQ(reply.value().at("points").at(0).at("bucket_start").as_string(), "2024-05-01T00:00:00.5Z");
  }
  EXPECT_EQ(sent_to(FakeUsage::project_timeseries_path(kProject)), 1u);
  expect_clean_audit();
}

// The service gives the same empty series throughout, since only the query it receives is of
// interest.
TEST_F(UsageContextTest, TimeseriesQueryIsTheFormEncodingOfThePairs) {
  go_online();
  usage_->answer(FakeUsage::kAccountTimeseries, FakeUsage::timeseries_json(kProject, {}));
  // Expected queries: python3 urllib.parse.urlencode of the pairs, computed at development time.
  struct Case {
    std::string request;
    std::string query;
  };
  // Times are normalised before encoding: lower case t and z become capitals and .500 becomes .5.
  // A colon then turns into %3A and a plus into %2B, which matters because a bare plus in a
  // form-encoded query means a space. A start_at of null is left out like an absent one, and the
  // last row shows that an array is read by position.
  const std::vector<Case> cases = {
      {R"({"bucket":"hour","protocol":"websocket","start_at":"2024-05-01T00:00:00+08:00"})",
       "bucket=hour&protocol=websocket&start_at=2024-05-01T00%3A00%3A00%2B08%3A00"},
      {R"({"bucket":"day","protocol":"all"})", "bucket=day&protocol=all"},
      {R"({"bucket":"day","protocol":"all","start_at":null,"end_at":"2024-05-01t08:00:00z"})",
       "bucket=day&protocol=all&end_at=2024-05-01T08%3A00%3A00Z"},
      {R"({"bucket":"month","protocol":"webhook_inbox","start_at":"2024-05-01t08:00:00.500+08:00","end_at":"2024-05-01 00:00:00+00:00"})",
       "bucket=month&protocol=webhook_inbox&start_at=2024-05-01T08%3A00%3A00.5%2B08%3A00&end_at=2024-05-01T00%3A00%3A00Z"},
      // A start after the end is the service's to judge.
      {R"(["hour","document_portal","2025-01-01T00:00:00.000000001-09:30","2024-01-01T00:00:00Z"])",
       "bucket=hour&protocol=document_portal&start_at=2025-01-01T00%3A00%3A00.000000001-09%3A30&end_at=2024-01-01T00%3A00%3A00Z"},
  };
  for (const auto& c : cases) {
    auto reply = call("usage_account_timeseries", timeseries_args(c.request));
    ASSERT_TRUE(reply.resolved) << reply.json;
    // The log keeps the requests of the earlier rows, so the newest one belongs to this case.
    EXPECT_EQ(usage_->requests_to(FakeUsage::kAccountTimeseries).back().query, c.query) << c.request;
  }
}

TEST_F(UsageContextTest, GuardComesFirstThenTheChecksInOrderAndNothingIsSent) {
  // Offline: the guard's error whatever the arguments hold; a missing argument is the shell's.
  for (const auto& [name, args] : std::vector<std::pair<std::string, std::string>>{
           {"usage_account_timeseries", timeseries_args(R"({"bucket":"week","protocol":"ftp"})")},
           {"usage_project_summary", R"({"projectId":"abc"})"},
           {"usage_account_summary", "{}"},
           {"usage_platform_overview", "{}"}}) {
    // The first two entries have invalid arguments on purpose: were validation to run before the
    // guard, they would give a bucket or UUID error instead.
    auto reply = call(name, args);
    EXPECT_EQ(error_field(reply, "code"), "ONLINE_AUTHENTICATION_REQUIRED") << name;
    EXPECT_EQ(error_field(reply, "category"), "OFFLINE_ACCESS");
    EXPECT_EQ(error_field(reply, "message"), "实时用量需要连接Server");
    EXPECT_EQ(error_field(reply, "retryable"), "true");
  }
  // Decoding the arguments comes before the command itself, so even offline the missing key wins
  // over the guard. The rejection is a plain string and not an error object.
  EXPECT_EQ(call("usage_account_timeseries").value().as_string(),
            "invalid args `request` for command `usage_account_timeseries`: command usage_account_timeseries missing "
            "required key request");
  EXPECT_TRUE(fake_.rest().requests().empty());

  go_online();
  // Signing in sends requests of its own, so the count starts after it.
  const std::size_t sent_before = fake_.rest().requests().size();
  struct Case {
    std::string name;
    std::string args;
    std::string code;  // empty: `message` is the shell's rejection text
    std::string message;
  };
  const std::string bad_bucket = "用量时间桶无效";
  const std::string bad_protocol = "用量协议维度无效";
  const std::string bad_id = "project_id不是有效UUID";
  const std::string bad_time = "时间必须使用RFC3339格式";
  // Rows with several faults fix the order of the checks: week with ftp reports the bucket, a bad
  // id with week also reports the bucket, and a bad id with a bad start reports the id. Matching
  // is exact, so "Day" and " day" are refused and not folded or trimmed, and an id padded with
  // spaces is no UUID. A time needs both a clock part and an offset.
  const std::vector<Case> cases = {
      {"usage_account_timeseries", timeseries_args(R"({"bucket":"week","protocol":"ftp"})"), "USAGE_BUCKET_INVALID", bad_bucket},
      {"usage_account_timeseries", timeseries_args(R"({"bucket":"Day","protocol":"all"})"), "USAGE_BUCKET_INVALID", bad_bucket},
      {"usage_account_timeseries", timeseries_args(R"({"bucket":" day","protocol":"all"})"), "USAGE_BUCKET_INVALID", bad_bucket},
      {"usage_account_timeseries", timeseries_args(R"({"bucket":"","protocol":"all"})"), "USAGE_BUCKET_INVALID", bad_bucket},
      {"usage_account_timeseries", timeseries_args(R"({"bucket":"day","protocol":"HTTP"})"), "USAGE_PROTOCOL_INVALID", bad_protocol},
      {"usage_account_timeseries", timeseries_args(R"({"bucket":"day","protocol":"webhook"})"), "USAGE_PROTOCOL_INVALID", bad_protocol},
      {"usage_account_timeseries", timeseries_args(R"({"bucket":"day","protocol":"all","start_at":"2024-05-01"})"), "INVALID_DATETIME", bad_time},
      {"usage_account_timeseries", timeseries_args(R"({"bucket":"day","protocol":"all","start_at":""})"), "INVALID_DATETIME", bad_time},
      {"usage_account_timeseries", timeseries_args(R"({"bucket":"day","protocol":"all","start_at":"2024-05-01T08:00:00"})"), "INVALID_DATETIME", bad_time},
      {"usage_account_timeseries", timeseries_args(R"({"bucket":"day","protocol":"all","start_at":"2024-05-01T08:00:00Z","end_at":"x"})"), "INVALID_DATETIME", bad_time},
      {"usage_project_timeseries", R"({"projectId":"abc","request":{"bucket":"week","protocol":"all"}})", "USAGE_BUCKET_INVALID", bad_bucket},
      {"usage_project_timeseries", R"({"projectId":"abc","request":{"bucket":"day","protocol":"all","start_at":"x"}})", "INVALID_UUID", bad_id},
      {"usage_project_summary", R"({"projectId":"abc"})", "INVALID_UUID", bad_id},
      {"usage_project_summary", R"({"projectId":""})", "INVALID_UUID", bad_id},
      {"usage_project_summary", R"({"projectId":" )" + kProject + R"( "})", "INVALID_UUID", bad_id},
      {"usage_project_summary", "{}", "",
       "invalid args `projectId` for command `usage_project_summary`: command usage_project_summary missing required key projectId"},
      {"usage_project_summary", R"({"projectId":5})", "", "invalid args `projectId` for command `usage_project_summary`: "},
      {"usage_account_timeseries", timeseries_args(R"({"protocol":"all"})"), "",
       "invalid args `request` for command `usage_account_timeseries`: missing field `bucket`"},
      {"usage_project_timeseries", R"({"projectId":"abc","request":["hour","http"]})", "",
       "invalid args `request` for command `usage_project_timeseries`: invalid length 2, expected struct "
       "UsageTimeseriesCommandRequest with 4 elements"},
  };
  for (const auto& c : cases) {
    auto reply = call(c.name, c.args);
    ASSERT_FALSE(reply.resolved) << c.args;
    // These rows were refused while the arguments were decoded. Only the beginning is compared,
    // because the projectId row with the number 5 gives just the fixed part of the text.
    if (c.code.empty()) {
      ASSERT_TRUE(reply.value().is_string()) << reply.json;
      EXPECT_TRUE(std::string(reply.value().as_string()).starts_with(c.message)) << reply.json;
      continue;
    }
    EXPECT_EQ(error_field(reply, "code"), c.code) << c.args;
    EXPECT_EQ(error_field(reply, "message"), c.message) << c.args;
    EXPECT_EQ(error_field(reply, "category"), "VALIDATION");
    EXPECT_EQ(error_field(reply, "retryable"), "false");
    // No answer from the service is involved, so there is no HTTP status to report.
    EXPECT_EQ(error_field(reply, "status"), "null");
  }
  EXPECT_EQ(fake_.rest().requests().size(), sent_before);

  // The nil UUID is an id like any other.
  const std::string nil = "00000000-0000-0000-0000-000000000000";
  usage_->answer(FakeUsage::project_summary_path(nil), FakeUsage::project_summary_json(nil));
  // A validator that took the zero value to mean "no id" would refuse this one.
  EXPECT_TRUE(call("usage_project_summary", R"({"projectId":")" + nil + R"("})").resolved);
}

TEST_F(UsageContextTest, MalformedSuccessBodiesAreProtocolErrors) {
  go_online();
  std::string body = FakeUsage::account_summary_json();
  const std::string last = R"(,"last_request_at":"2024-05-01T00:00:00Z")";
  // If the field were not found, erase would get npos and throw, so the test cannot carry on with
  // an unspoiled body.
  body.erase(body.find(last), last.size());
  // The three summary bodies are used up in the order they are armed: a missing field, an empty
  // body, then valid JSON followed by more text.
  usage_->malformed_next(FakeUsage::kAccountSummary, body);
  usage_->malformed_next(FakeUsage::kAccountSummary, "");
  usage_->malformed_next(FakeUsage::kAccountSummary, FakeUsage::account_summary_json() + "{}");
  std::string no_points = FakeUsage::timeseries_json(kProject, {});
  // 12 is the length of the text searched for, from its leading comma to the closing bracket.
  no_points.erase(no_points.find(R"(,"points":[])"), 12);
  usage_->malformed_next(FakeUsage::kAccountTimeseries, no_points);

  // The rows must stay in the order in which the bodies were armed, as each call uses up one. The
  // empty fragment is found in any string, so for the empty body only the common prefix of the
  // message is checked.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"usage_account_summary", "missing field `last_request_at`"},
      {"usage_account_summary", ""},
      {"usage_account_summary", "trailing"},
      {"usage_account_timeseries", "missing field `points`"},
  };
  for (const auto& [name, fragment] : expected) {
    auto reply = call(name, name == "usage_account_summary" ? "{}" : std::string(kTimeseriesHourWebsocket));
    EXPECT_EQ(error_field(reply, "code"), "PROTOCOL_ERROR");
    EXPECT_EQ(error_field(reply, "category"), "AGENT");
    EXPECT_EQ(error_field(reply, "retryable"), "true");
    const std::string message = error_field(reply, "message");
    EXPECT_TRUE(message.starts_with("服务端成功响应不是预期的JSON结构：")) << message;
    EXPECT_NE(message.find(fragment), std::string::npos) << message;
  }
}

// The session's refresh counter is read once at the start, and each later step states the total it
// should have reached since then.
TEST_F(UsageContextTest, RejectedSessionIsRefreshedOnceAndErrorsAreMapped) {
  go_online();
  usage_->answer_account_summary();
  usage_->answer_platform_overview();

  // 401 without a code, then success: one refresh, the record arrives.
  const std::size_t refreshes = session_->refresh_requests().size();
  session_->arm_refresh();
  usage_->fail_next(FakeUsage::kAccountSummary, 401);
  auto recovered = call("usage_account_summary");
  ASSERT_TRUE(recovered.resolved) << recovered.json;
  // The caller sees only the success; the rejected first attempt shows up nowhere but in the
  // refresh count.
  EXPECT_EQ(session_->refresh_requests().size(), refreshes + 1);

  // 401 twice: the second arrives as AUTHENTICATION 401, with no third request.
  session_->arm_refresh();
  const std::size_t sent = sent_to(FakeUsage::kAccountSummary);
  // The two refusals carry different codes, so the reply reveals which one was passed on: it must
  // be the second.
  usage_->refuse_next(FakeUsage::kAccountSummary, "UNAUTHORIZED");
  usage_->refuse_next(FakeUsage::kAccountSummary, "ACCESS_TOKEN_EXPIRED");
  auto refused = call("usage_account_summary");
  EXPECT_EQ(error_field(refused, "code"), "ACCESS_TOKEN_EXPIRED");
  EXPECT_EQ(error_field(refused, "category"), "AUTHENTICATION");
  EXPECT_EQ(error_field(refused, "status"), "401");
  EXPECT_EQ(error_field(refused, "retryable"), "false");
  // Two requests are the first attempt and the single repeat after the refresh. A third would mean
  // that the repeat can loop.
  EXPECT_EQ(sent_to(FakeUsage::kAccountSummary), sent + 2);
  EXPECT_EQ(session_->refresh_requests().size(), refreshes + 2);

  // Statuses that are no rejection are returned at once.
  struct Case {
    std::uint16_t status;
    std::string code;
    std::string category;
    std::string retryable;
  };
  // 403 is the telling row: it refuses access, yet it says nothing against the token and so must
  // not set off a refresh.
  for (const auto& c : std::vector<Case>{{503, "SERVICE_UNAVAILABLE", "SERVER", "true"},
                                         {404, "NOT_FOUND", "SERVER", "false"},
                                         {403, "FORBIDDEN", "AUTHORIZATION", "false"}}) {
    usage_->fail_next(FakeUsage::kPlatformOverview, c.status);
    auto reply = call("usage_platform_overview");
    EXPECT_EQ(error_field(reply, "code"), c.code);
    EXPECT_EQ(error_field(reply, "category"), c.category);
    EXPECT_EQ(error_field(reply, "status"), std::to_string(c.status));
    EXPECT_EQ(error_field(reply, "retryable"), c.retryable);
  }
  // Still two, so none of the three statuses led to a refresh.
  EXPECT_EQ(session_->refresh_requests().size(), refreshes + 2);
  expect_clean_audit();
}

TEST_F(UsageContextTest, TwoCommandsOnAnExpiredTokenCauseOneRefresh) {
  go_online();
  // Copied before the refresh replaces it, since the handlers below recognise the old token by its
  // text.
  const std::string expired = session_->current()->access_token;
  const std::string summary = FakeUsage::account_summary_json();
  const std::string series = FakeUsage::timeseries_json(kProject, {});
  // The answer depends on the token in the request and not on a queue of prepared failures, so the
  // result is the same whichever command arrives first. The inner lambda holds copies of the token
  // and the body, because it is kept as a handler after this call has returned.
  const auto answer_unless_expired = [expired](std::string body) {
    return [expired, body](const vuru::test::FakeRequest& r) {
      if (r.header("Authorization") == "Bearer " + expired) {
        return FakeAnswer::json(R"({"code":"ACCESS_TOKEN_EXPIRED","message":"expired"})", 401);
      }
      return FakeAnswer::json(body);
    };
  };
  fake_.rest().respond({"GET", std::string(FakeUsage::kAccountSummary)}, answer_unless_expired(summary));
  fake_.rest().respond({"GET", std::string(FakeUsage::kAccountTimeseries)}, answer_unless_expired(series));
  const std::size_t refreshes = session_->refresh_requests().size();
  // One refresh is prepared for two rejected commands, so they have to share it.
  session_->arm_refresh();

  // Both commands are started before the loop runs, so that the second does not simply begin after
  // the first has renewed the token.
  const std::size_t first = desktop_.invoke("usage_account_summary", "{}");
  const std::size_t second = desktop_.invoke("usage_account_timeseries", kTimeseriesHourWebsocket);
  run_until([&] { return desktop_.reply(first).has_value() && desktop_.reply(second).has_value(); });
  EXPECT_TRUE(desktop_.reply(first)->resolved) << desktop_.reply(first)->json;
  EXPECT_TRUE(desktop_.reply(second)->resolved) << desktop_.reply(second)->json;
  // A count of two would mean that each command had refreshed for itself.
  EXPECT_EQ(session_->refresh_requests().size(), refreshes + 1);
  expect_clean_audit();
}

}  // namespace
}  // namespace vuru::desktop::test
