// Cron tool, time-zone tool and timestamp tool.
#include "core/toolbox/toolbox.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "core/toolbox/tool_helpers.hpp"
#include "core/toolbox/tools.hpp"
#include "tests/toolbox/toolbox_support.hpp"

namespace vuru::test::toolbox {
namespace {

std::vector<std::string> future_of(const tb::ToolOutput& out) {
  std::vector<std::string> times;
  for (const auto& t : member(out.data, "future").as_array()) times.emplace_back(t.as_string());
  return times;
}

// "YYYY-MM-DD HH:MM:SS +hh:mm" to Unix seconds.
long long instant_of(const std::string& text) {
  std::tm tm{};
  int offset_h = 0, offset_m = 0;
  char sign = '+';
  std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d %c%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
              &tm.tm_sec, &sign, &offset_h, &offset_m);
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  const long long offset = (offset_h * 3600 + offset_m * 60) * (sign == '-' ? -1 : 1);
  return static_cast<long long>(timegm(&tm)) - offset;
}

long long now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST(CronToolTest, CrontabEveryFiveMinutes) {
  const long long before = now_seconds();
  auto r = tb::parse_cron(make_request("cron", "", " */5 * * * * "));
  ASSERT_TRUE(r) << failure_of(r);
  EXPECT_EQ(member(r->data, "normalized").as_string(), "0 */5 * * * * *");
  EXPECT_EQ(member(r->data, "cron_type").as_string(), "linux");
  EXPECT_EQ(member(r->data, "timezone").as_string(), "Asia/Shanghai");
  const auto times = future_of(*r);
  ASSERT_EQ(times.size(), 10u);
  EXPECT_GT(instant_of(times[0]), before);
  EXPECT_LE(instant_of(times[0]), before + 301);
  for (std::size_t i = 0; i < times.size(); ++i) {
    EXPECT_TRUE(times[i].ends_with(":00 +08:00")) << times[i];
    if (i > 0) {
      EXPECT_EQ(instant_of(times[i]) - instant_of(times[i - 1]), 300);
    }
  }
  EXPECT_TRUE(r->output.starts_with("1. " + times[0] + "\n2. " + times[1]));
  EXPECT_TRUE(r->output.ends_with("10. " + times[9]));
}

TEST(CronToolTest, CrontabWeekdaysUseCrontabNumbering) {
  // 1 is Monday, 0 and 7 are Sunday.
  struct Case {
    std::string_view expression;
    int weekday;  // 0 = Sunday
  };
  for (const auto& c : {Case{"0 9 * * 1", 1}, Case{"0 9 * * 0", 0}, Case{"0 9 * * 7", 0}, Case{"30 18 * * FRI", 5}}) {
    auto r = tb::parse_cron(make_request("cron", "", c.expression, "", R"({"timezone":"UTC"})"));
    ASSERT_TRUE(r) << failure_of(r);
    for (const auto& t : future_of(*r)) {
      const std::time_t seconds = instant_of(t);
      std::tm tm{};
      gmtime_r(&seconds, &tm);
      EXPECT_EQ(tm.tm_wday, c.weekday) << c.expression << " " << t;
    }
  }
}

TEST(CronToolTest, QuartzExpressions) {
  auto noon = tb::parse_cron(make_request("cron", "", "0 0 12 * * ?", "", R"({"cron_type":"quartz","timezone":"Europe/Berlin"})"));
  ASSERT_TRUE(noon) << failure_of(noon);
  EXPECT_EQ(member(noon->data, "normalized").as_string(), "0 0 12 * * ?");
  for (const auto& t : future_of(*noon)) EXPECT_EQ(t.substr(11, 8), "12:00:00") << t;
  // Quartz weekday numbers: 2 is Monday.
  auto monday = tb::parse_cron(make_request("cron", "", "0 0 9 ? * 2", "", R"({"cron_type":"quartz","timezone":"UTC"})"));
  ASSERT_TRUE(monday) << failure_of(monday);
  const std::time_t first = instant_of(future_of(*monday)[0]);
  std::tm tm{};
  gmtime_r(&first, &tm);
  EXPECT_EQ(tm.tm_wday, 1);

  auto past = tb::parse_cron(make_request("cron", "", "0 0 0 1 1 ? 2001", "", R"({"cron_type":"quartz"})"));
  ASSERT_TRUE(past);
  EXPECT_TRUE(future_of(*past).empty());
  EXPECT_EQ(past->output, "");
}

TEST(CronToolTest, ZoneOffsetsFollowDaylightSaving) {
  auto r = tb::parse_cron(make_request("cron", "", "0 12 1 * *", "", R"({"timezone":"America/New_York"})"));
  ASSERT_TRUE(r);
  bool winter = false, summer = false;
  for (const auto& t : future_of(*r)) {
    winter = winter || t.ends_with("-05:00");
    summer = summer || t.ends_with("-04:00");
  }
  EXPECT_TRUE(winter && summer);
}

// Runs around the clock changes of two zones, in the years of the listed transitions (2027) and
// of the zones' final rules (2040). A time the clocks skip runs where the gap ends; a time in the
// repeated hour runs once, at its first occurrence.
TEST(CronToolTest, ClockChangesNeitherDropNorRepeatARun) {
  struct Case {
    const char* zone;
    const char* expression;
    std::vector<std::string> runs;
  };
  const Case cases[] = {
      {"America/New_York", "0 30 2 14 3 ? 2027", {"2027-03-14 03:00:00 -04:00"}},
      {"America/New_York", "0 0/20 2 14 3 ? 2027", {"2027-03-14 03:00:00 -04:00"}},
      {"America/New_York",
       "0 0/30 1-3 14 3 ? 2027",
       {"2027-03-14 01:00:00 -05:00", "2027-03-14 01:30:00 -05:00", "2027-03-14 03:00:00 -04:00",
        "2027-03-14 03:30:00 -04:00"}},
      {"America/New_York", "0 30 1 7 11 ? 2027", {"2027-11-07 01:30:00 -04:00"}},
      {"America/New_York",
       "0 0/30 0-2 7 11 ? 2027",
       {"2027-11-07 00:00:00 -04:00", "2027-11-07 00:30:00 -04:00", "2027-11-07 01:00:00 -04:00",
        "2027-11-07 01:30:00 -04:00", "2027-11-07 02:00:00 -05:00", "2027-11-07 02:30:00 -05:00"}},
      {"Europe/Berlin", "0 30 2 28 3 ? 2027", {"2027-03-28 03:00:00 +02:00"}},
      {"Europe/Berlin",
       "0 0/30 2-3 28 3 ? 2027",
       {"2027-03-28 03:00:00 +02:00", "2027-03-28 03:30:00 +02:00"}},
      {"Europe/Berlin",
       "0 0/30 2-3 31 10 ? 2027",
       {"2027-10-31 02:00:00 +02:00", "2027-10-31 02:30:00 +02:00", "2027-10-31 03:00:00 +01:00",
        "2027-10-31 03:30:00 +01:00"}},
      {"America/New_York", "0 30 2 11 3 ? 2040", {"2040-03-11 03:00:00 -04:00"}},
      {"America/New_York", "0 30 1 4 11 ? 2040", {"2040-11-04 01:30:00 -04:00"}},
      {"Europe/Berlin", "0 15 2 25 3 ? 2040", {"2040-03-25 03:00:00 +02:00"}},
      {"Europe/Berlin", "0 30 2 28 10 ? 2040", {"2040-10-28 02:30:00 +02:00"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.expression);
    auto r = tb::parse_cron(make_request("cron", "", c.expression, "",
                                         std::string(R"({"cron_type":"quartz","timezone":")") + c.zone + "\"}"));
    ASSERT_TRUE(r);
    EXPECT_EQ(future_of(*r), c.runs);
  }
}

TEST(CronToolTest, FailuresInOrder) {
  struct Case {
    std::string_view input, options, message;
  };
  const Case cases[] = {
      {"", R"({"timezone":"asia/shanghai"})", "Cron 时区无效"},
      {"  ", "{}", "请输入 Cron 表达式"},
      {"* * * *", "{}", "Linux Crontab 必须包含 5 个字段"},
      {"*/5 * * * *", R"({"cron_type":"quartz"})", "Quartz Cron 必须包含 6 或 7 个字段"},
      {"*/5 * * * *", R"({"cron_type":"Linux"})", "Quartz Cron 必须包含 6 或 7 个字段"},
      {"*/5\t\t*  * * *", R"({"cron_type":5})", "<ok>"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_of(tb::parse_cron(make_request("cron", "", c.input, "", c.options))), c.message) << c.input;
  auto spaced = tb::parse_cron(make_request("cron", "", "*/5\t\t*  * * *"));
  EXPECT_EQ(member(spaced->data, "normalized").as_string(), "0 */5\t\t*  * * * *");
  EXPECT_TRUE(failure_of(tb::parse_cron(make_request("cron", "", "61 * * * *"))).starts_with("Cron 表达式无效："));
  EXPECT_TRUE(failure_of(tb::parse_cron(make_request("cron", "", "0 0 * * * 0", "", R"({"cron_type":"q"})"))).starts_with("Cron 表达式无效："));
}

TEST(TimezoneToolTest, DefaultsToNowAndFourZones) {
  auto r = tb::convert_timezone(make_request("timezone"));
  ASSERT_TRUE(r) << failure_of(r);
  const auto& items = member(r->data, "items").as_array();
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(member(items[0], "timezone").as_string(), "Asia/Shanghai");
  EXPECT_EQ(member(items[3], "timezone").as_string(), "America/New_York");
  EXPECT_EQ(member(items[1], "abbreviation").as_string(), "JST");
  EXPECT_EQ(member(r->data, "base_timezone").as_string(), "Asia/Shanghai");
  EXPECT_TRUE(std::string(member(r->data, "base_utc").as_string()).ends_with("+00:00"));
}

TEST(TimezoneToolTest, GapOverlapAndForms) {
  const std::string_view ny = R"({"timezone":"America/New_York"})";
  EXPECT_EQ(failure_of(tb::convert_timezone(make_request("timezone", "", "2024-03-10T02:30", "", ny))),
            "该本地时间处于夏令时跳变区间，无法唯一解释");
  auto overlap = tb::convert_timezone(make_request("timezone", "", "2024-11-03 01:30:00", "UTC", ny));
  ASSERT_TRUE(overlap) << failure_of(overlap);
  EXPECT_EQ(member(overlap->data, "base_utc").as_string(), "2024-11-03T05:30:00+00:00");
  for (std::string_view bad : {"2024-05-01", "2024-05-01 10:20", "2024-05-01T10:20:00Z", "2024-02-30T10:00"})
    EXPECT_EQ(failure_of(tb::convert_timezone(make_request("timezone", "", bad))), "日期时间格式无效") << bad;
  auto minutes = tb::convert_timezone(make_request("timezone", "", "2024-05-01T10:20", "UTC"));
  ASSERT_TRUE(minutes);
  EXPECT_EQ(member(minutes->data, "base_utc").as_string(), "2024-05-01T02:20:00+00:00");
  EXPECT_EQ(failure_of(tb::convert_timezone(make_request("timezone", "", "", "", R"({"timezone":"Mars/Base"})"))),
            "基准 IANA 时区无效");
}

TEST(TimezoneToolTest, ComparisonListAndWorkingHours) {
  auto r = tb::convert_timezone(make_request("timezone", "", "2024-05-01 17:59:59", " UTC \r\n\n Asia/Tokyo\nUTC", R"({"timezone":"UTC"})"));
  ASSERT_TRUE(r) << failure_of(r);
  EXPECT_EQ(r->output,
            "UTC\t2024-05-01 17:59:59\tUTC+00:00\t工作时间\nAsia/Tokyo\t2024-05-02 02:59:59\tUTC+09:00\t非工作时间\n"
            "UTC\t2024-05-01 17:59:59\tUTC+00:00\t工作时间");
  auto six = tb::convert_timezone(make_request("timezone", "", "2024-05-01 18:00:00", "UTC", R"({"timezone":"UTC"})"));
  EXPECT_FALSE(member(member(six->data, "items").as_array()[0], "working_time").as_bool());
  auto early = tb::convert_timezone(make_request("timezone", "", "2024-05-01 08:59:59", "UTC", R"({"timezone":"UTC"})"));
  EXPECT_FALSE(member(member(early->data, "items").as_array()[0], "working_time").as_bool());
  EXPECT_EQ(failure_of(tb::convert_timezone(make_request("timezone", "", "", "UTC\nasia/tokyo"))), "无效 IANA 时区：asia/tokyo");
  EXPECT_EQ(tb::timezone_item_line(boost::json::parse(R"({"timezone":1})")), "\t\tUTC\t非工作时间");
}

TEST(TimestampToolTest, Conversions) {
  auto seconds = tb::convert_timestamp("", make_request("timestamp", "", " 1700000000 ", "", R"({"timezone":"UTC"})"));
  ASSERT_TRUE(seconds) << failure_of(seconds);
  EXPECT_EQ(seconds->output,
            "Unix 秒级：1700000000\nUnix 毫秒级：1700000000000\nUTC：2023-11-14 22:13:20 UTC\nUTC：2023-11-14 22:13:20 "
            "+00:00\nISO 8601：2023-11-14T22:13:20+00:00");
  auto millis = tb::convert_timestamp("", make_request("timestamp", "", "1700000000123"));
  EXPECT_EQ(member(millis->data, "iso8601").as_string(), "2023-11-14T22:13:20.123+00:00");
  EXPECT_EQ(member(millis->data, "local").as_string(), "2023-11-15 06:13:20 +08:00");

  auto minus_one = tb::convert_timestamp("", make_request("timestamp", "", "-1"));
  EXPECT_EQ(num(member(minus_one->data, "unix_milliseconds")), -1000);
  EXPECT_EQ(member(minus_one->data, "utc").as_string(), "1969-12-31 23:59:59 UTC");
  auto negative_ms = tb::convert_timestamp("", make_request("timestamp", "", "-1500", "", R"({"timestamp_unit":"milliseconds"})"));
  EXPECT_EQ(num(member(negative_ms->data, "unix_seconds")), -2);
  EXPECT_EQ(member(negative_ms->data, "iso8601").as_string(), "1969-12-31T23:59:58.500+00:00");
  auto fourteen = tb::convert_timestamp("", make_request("timestamp", "", "17000000001234", "", R"({"timestamp_unit":"milliseconds"})"));
  EXPECT_TRUE(fourteen);

  auto date = tb::convert_timestamp("date_to_timestamp", make_request("timestamp", "", "ignored", "2024-05-01T08:00:00"));
  ASSERT_TRUE(date) << failure_of(date);
  EXPECT_EQ(num(member(date->data, "unix_seconds")), 1714521600);
}

TEST(TimestampToolTest, RelativeText) {
  const long long now = now_seconds();
  auto r = tb::convert_timestamp("", make_request("timestamp", "", std::to_string(now - 300)));
  const std::string relative(member(r->data, "relative").as_string());
  EXPECT_TRUE(relative == "5 分钟前" || relative == "4 分钟前") << relative;
  auto future = tb::convert_timestamp("", make_request("timestamp", "", std::to_string(now + 3 * 86400 + 100)));
  EXPECT_EQ(member(future->data, "relative").as_string(), "3 天后");
}

TEST(TimestampToolTest, Failures) {
  struct Case {
    std::string_view input, options, message;
  };
  const Case cases[] = {
      {"1", R"({"timezone":"Nowhere/X"})", "IANA 时区名称无效"},
      {"", "{}", "时间戳只能包含数字和可选负号"},
      {"+5", "{}", "时间戳只能包含数字和可选负号"},
      {"12-3", "{}", "时间戳超出支持范围"},
      {"-", "{}", "时间戳超出支持范围"},
      {"99999999999999999999", "{}", "时间戳超出支持范围"},
      {"1700000000", R"({"timestamp_unit":"Seconds"})", "时间戳单位无效"},
      {"17000000001234", "{}", "无法识别时间戳单位，请使用 10 位秒级或 13 位毫秒级时间戳"},
      {"9223372036854775807", R"({"timestamp_unit":"seconds"})", "秒级时间戳超出范围"},
      {"9223372036854775807", R"({"timestamp_unit":"milliseconds"})", "时间戳对应日期超出支持范围"},
      {"9223372036854775807", "{}", "无法识别时间戳单位，请使用 10 位秒级或 13 位毫秒级时间戳"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(failure_of(tb::convert_timestamp("", make_request("timestamp", "", c.input, "", c.options))), c.message) << c.input;
  EXPECT_EQ(failure_of(tb::convert_timestamp("date_to_timestamp", make_request("timestamp", "", "1", ""))), "日期时间格式无效");
}

}  // namespace
}  // namespace vuru::test::toolbox
