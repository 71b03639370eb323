// Zone rules after the last transition listed in the system's zone files, through the timestamp,
// time-zone and cron tools. Expected values: python3 zoneinfo and `TZ=<zone> date`, checked at
// development time.
#include "core/toolbox/toolbox.hpp"

#include <gtest/gtest.h>

#include "core/toolbox/posix_tz.hpp"
#include "core/toolbox/tools.hpp"
#include "tests/common/single_byte_locale.hpp"
#include "tests/toolbox/toolbox_support.hpp"

namespace vuru::test::toolbox {
namespace {

// The zone name goes into the JSON unescaped, so it must hold no quote or backslash.
std::string zone_options(std::string_view zone) { return R"({"timezone":")" + std::string(zone) + R"("})"; }

TEST(ZoneRulesTest, TimestampsPast2037FollowTheZoneRule) {
  struct Case {
    std::string_view zone;
    std::string_view seconds;
    std::string_view local;
  };
  // The instants all lie beyond the signed 32-bit limit of 2147483647. Lord Howe moves its clocks
  // by only half an hour, and the Australian rows have daylight time in January. In the second
  // row, 2224771200 is 16:00 UTC, which at -04:00 reads 12:00.
  const Case cases[] = {
      {"America/New_York", "2162000000", "2038-07-05 23:33:20 -04:00"},
      {"America/New_York", "2224771200", "2040-07-01 12:00:00 -04:00"},
      {"Australia/Lord_Howe", "4112812800", "2100-05-01 10:30:00 +10:30"},
      {"Australia/Lord_Howe", "4103654400", "2100-01-15 11:00:00 +11:00"},
      {"Australia/Sydney", "2525817600", "2050-01-15 11:00:00 +11:00"},
      {"Australia/Sydney", "2541456000", "2050-07-15 10:00:00 +10:00"},
      {"Europe/London", "2382523200", "2045-07-01 13:00:00 +01:00"},
      {"Asia/Tokyo", "4118083200", "2100-07-01 09:00:00 +09:00"},
      {"America/Sao_Paulo", "2366841600", "2044-12-31 21:00:00 -03:00"},
      {"Africa/Casablanca", "2377209600", "2045-05-01 01:00:00 +01:00"},
  };
  for (const auto& c : cases) {
    auto r = tb::convert_timestamp("", make_request("timestamp", "", c.seconds, "", zone_options(c.zone)));
    ASSERT_TRUE(r) << failure_of(r);
    EXPECT_EQ(member(r->data, "local").as_string(), c.local) << c.zone << " " << c.seconds;
  }
}

TEST(ZoneRulesTest, GapsAndOverlapsPast2037) {
  const std::string ny = zone_options("America/New_York");
  // On 2040-03-11 New York clocks jump from 02:00 to 03:00, so 02:30 does not exist and must be
  // refused, not shifted.
  EXPECT_EQ(failure_of(tb::convert_timezone(make_request("timezone", "", "2040-03-11T02:30", "", ny))),
            "该本地时间处于夏令时跳变区间，无法唯一解释");
  struct Case {
    std::string_view zone;
    std::string_view local;
    std::string_view utc;
  };
  // In the first row 01:30 occurs twice: daylight time gives 05:30 UTC and standard time 06:30,
  // and the earlier one wins. The third row is the first valid minute after the spring jump. At
  // Lord Howe 01:45 also repeats, and +11:00 gives 14:45 UTC on the day before.
  const Case cases[] = {
      // An overlap gives the earlier instant.
      {"America/New_York", "2040-11-04 01:30:00", "2040-11-04T05:30:00+00:00"},
      {"America/New_York", "2040-07-05 12:00:00", "2040-07-05T16:00:00+00:00"},
      {"America/New_York", "2040-03-11 03:00:00", "2040-03-11T07:00:00+00:00"},
      {"Australia/Lord_Howe", "2100-04-04 01:45:00", "2100-04-03T14:45:00+00:00"},
  };
  for (const auto& c : cases) {
    auto r = tb::convert_timezone(make_request("timezone", "", c.local, "UTC", zone_options(c.zone)));
    ASSERT_TRUE(r) << failure_of(r) << " " << c.local;
    EXPECT_EQ(member(r->data, "base_utc").as_string(), c.utc) << c.zone << " " << c.local;
  }
  // The target zones come one to a line, and the output keeps their order with tab-separated
  // columns.
  auto items = tb::convert_timezone(make_request("timezone", "", "2040-07-05 12:00:00", "America/New_York\nAsia/Tokyo",
                                                 R"({"timezone":"UTC"})"));
  ASSERT_TRUE(items) << failure_of(items);
  EXPECT_EQ(items->output,
            "America/New_York\t2040-07-05 08:00:00\tUTC-04:00\t非工作时间\n"
            "Asia/Tokyo\t2040-07-05 21:00:00\tUTC+09:00\t非工作时间");
}

TEST(ZoneRulesTest, CronRunsPast2037CarryTheDaylightOffset) {
  // The Quartz fields run from seconds to year, so this names a single instant: noon on 1 July
  // 2040. An ending of -05:00 would mean that the standard offset had been applied in summer.
  auto r = tb::parse_cron(make_request("cron", "", "0 0 12 1 7 ? 2040", "",
                                        R"({"timezone":"America/New_York","cron_type":"quartz"})"));
  ASSERT_TRUE(r) << failure_of(r);
  const auto& future = member(r->data, "future").as_array();
  ASSERT_FALSE(future.empty());
  EXPECT_TRUE(std::string(future[0].as_string()).ends_with("-04:00")) << future[0];
  EXPECT_NE(std::string(future[0].as_string()).find("2040-07-01"), std::string::npos) << future[0];
}

// A zone name is ASCII letters whatever the process locale: in one where 0xC4 and 0xE4 are
// letters (Latin-1), "\xC4ST5" is not a rule.
TEST(ZoneRulesTest, PosixNamesAreAsciiInASingleByteLocale) {
  namespace d = tb::detail;
  const test::SingleByteLocale latin1("de_DE", "ISO-8859-1");
  // Without the locale both bytes would be non-letters anyway and the check would prove nothing,
  // so the test is skipped.
  if (!latin1.active()) GTEST_SKIP() << "localedef cannot build de_DE.ISO-8859-1";
  // A plain ASCII rule must still parse here, otherwise the refusals below could have another
  // cause.
  EXPECT_TRUE(d::parse_posix_tz("EST5EDT,M3.2.0,M11.1.0"));
  // The second literal is split because a hex escape takes as many hex digits as follow, and the D
  // of "DT" would be read as part of it.
  for (std::string_view bad : {"\xC4ST5", "EST5\xE4" "DT,M3.2.0,M11.1.0", "<+1\xE4>-1"})
    EXPECT_FALSE(d::parse_posix_tz(bad)) << bad;
}

TEST(ZoneRulesTest, PosixRulesOfZoneFiles) {
  namespace d = tb::detail;
  // 2040-07-01T16:00Z and 2040-01-01T17:00Z in New York.
  const auto ny = d::parse_posix_tz("EST5EDT,M3.2.0,M11.1.0");
  ASSERT_TRUE(ny);
  // POSIX counts offsets west of Greenwich as positive, while offset_seconds counts east, so
  // "EST5" becomes -5 hours.
  EXPECT_EQ(d::posix_info(*ny, 2224771200).offset_seconds, -4 * 3600);
  EXPECT_EQ(d::posix_info(*ny, 2224771200).abbreviation, "EDT");
  EXPECT_EQ(d::posix_info(*ny, 2209050000).offset_seconds, -5 * 3600);
  // Quoted names, half hours, a southern rule, negative and large transition times.
  const auto lord_howe = d::parse_posix_tz("<+1030>-10:30<+11>-11,M10.1.0,M4.1.0");
  ASSERT_TRUE(lord_howe);
  // The angle brackets only quote the name and are not part of the abbreviation.
  EXPECT_EQ(d::posix_info(*lord_howe, 4112812800).abbreviation, "+1030");
  EXPECT_EQ(d::posix_info(*lord_howe, 4103654400).offset_seconds, 11 * 3600);
  const auto nuuk = d::parse_posix_tz("<-02>2<-01>,M3.5.0/-1,M10.5.0/0");
  ASSERT_TRUE(nuuk);
  // The time "/-1" means one hour before midnight, so the change falls on the previous day.
  EXPECT_EQ(nuuk->daylight->start.time_seconds, -3600);
  // Covers an explicit daylight offset, both day-of-year forms, and transition times at 167 hours
  // in either direction.
  EXPECT_TRUE(d::parse_posix_tz("EST5EDT4,J60/167,300/-167"));
  EXPECT_TRUE(d::parse_posix_tz("JST-9"));
  // In order: nothing at all, a name under three letters, no offset, month 13, a start without an
  // end, a quoted name of two characters, and J0, although J days count from 1.
  for (std::string_view bad : {"", "E5", "EST", "EST5EDT,M13.1.0,M11.1.0", "EST5EDT,M3.2.0", "<+1>1", "EST5EDT,J0,J1"})
    EXPECT_FALSE(d::parse_posix_tz(bad)) << bad;
  EXPECT_EQ(d::tzif_footer(std::string_view("TZif2....\nEST5EDT,M3.2.0,M11.1.0\n")), "EST5EDT,M3.2.0,M11.1.0");
  // A zero in the version byte marks a version 1 file, which has no footer. The length is passed
  // explicitly because the text contains that zero byte.
  EXPECT_FALSE(d::tzif_footer(std::string_view("TZif\0....\n", 10)));
}

}  // namespace
}  // namespace vuru::test::toolbox
