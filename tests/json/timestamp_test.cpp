// Timestamp: RFC 3339 reading, instants compared across offsets, milliseconds.
#include "core/common/timestamp.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vuru::core {
namespace {

// Equals 19844 days and 8 hours: 19844 * 86400 + 28800.
constexpr std::int64_t kMayFirst8am = 1714550400;  // 2024-05-01T08:00:00Z

TEST(Timestamp, ParsesOffsetsFractionsAndSeparators) {
  struct Case {
    std::string_view text;
    std::int64_t seconds;
    std::uint32_t nanos;
    std::int32_t offset;
  };
  // Seconds count in UTC, with the offset taken off: 16:00 at +08:00 is 08:00. Nanoseconds count
  // forward from the second, so half a second before 1970 is -1 and 500'000'000. A leap second is
  // held as the last nanosecond of second 59, also when the local clock reads 07:59:60 at +08:00,
  // since that is 23:59:60 in UTC.
  const Case cases[] = {
      {"2024-05-01T08:00:00Z", kMayFirst8am, 0, 0},
      {"2024-05-01t08:00:00z", kMayFirst8am, 0, 0},
      {"2024-05-01 08:00:00Z", kMayFirst8am, 0, 0},
      {"2024-05-01T16:00:00+08:00", kMayFirst8am, 0, 8 * 3600},
      {"2024-05-01T02:30:00-05:30", kMayFirst8am, 0, -(5 * 3600 + 30 * 60)},
      {"2024-05-01T08:00:00.12Z", kMayFirst8am, 120'000'000, 0},
      {"2024-05-01T08:00:00.123456789Z", kMayFirst8am, 123'456'789, 0},
      // Digits after the ninth do not change the value.
      {"2024-05-01T08:00:00.1234567899999Z", kMayFirst8am, 123'456'789, 0},
      {"1970-01-01T00:00:00Z", 0, 0, 0},
      {"1969-12-31T23:59:59.5Z", -1, 500'000'000, 0},
      {"2024-02-29T00:00:00Z", 1709164800, 0, 0},
      {"2016-12-31T23:59:60Z", 1483228799, 999'999'999, 0},
      {"2017-01-01T07:59:60+08:00", 1483228799, 999'999'999, 8 * 3600},
  };
  for (const auto& c : cases) {
    auto t = Timestamp::parse_rfc3339(c.text);
    // Has to stop the test on failure, because the lines below dereference the result.
    ASSERT_TRUE(t) << c.text << ": " << t.error().reason;
    EXPECT_EQ(t->unix_seconds(), c.seconds) << c.text;
    EXPECT_EQ(t->nanoseconds(), c.nanos) << c.text;
    // The offset is kept beside the instant and does not get lost in the conversion to UTC.
    EXPECT_EQ(t->offset_seconds(), c.offset) << c.text;
  }
}

TEST(Timestamp, RefusesTextsThatAreNotRfc3339) {
  // No whitespace is trimmed, and a field out of range is refused instead of carried over: April
  // 31 does not become May 1.
  const std::string_view texts[] = {
      "2024-05-01T08:00:00",         // no offset
      "2024-05-01T08:00:00+0800",    // offset without ":"
      "2024-05-01T08:00:00+08",      //
      "2024-05-01T08:00:00 Z",       //
      "2024-05-01T08:00:00Z ",       // trailing text
      "2024-05-01T08:00Z",           // no seconds
      "2024-05-01",                  //
      "24-05-01T08:00:00Z",          //
      "2024-13-01T08:00:00Z",        // month
      "2024-04-31T08:00:00Z",        // day of April
      "2023-02-29T08:00:00Z",        // not a leap year
      "2024-05-01T24:00:00Z",        // hour
      "2024-05-01T08:60:00Z",        // minute
      "2024-05-01T08:00:60Z",        // a leap second only ends a UTC day
      "2024-05-01T08:00:00.Z",       // empty fraction
      "2024-05-01T08:00:00+24:00",   // offset hour
      "2024-05-01T08:00:00+08:60",   // offset minute
      "2024-05-01X08:00:00Z",        //
      "",
  };
  for (auto text : texts) {
    auto t = Timestamp::parse_rfc3339(text);
    ASSERT_FALSE(t) << text;
    // Only the presence of a reason is fixed here, not its wording.
    EXPECT_FALSE(t.error().reason.empty()) << text;
  }
}

TEST(Timestamp, EqualInstantsCompareEqualWhateverTheOffset) {
  const auto utc = Timestamp::parse_rfc3339("2024-05-01T08:00:00Z").value();
  const auto east = Timestamp::parse_rfc3339("2024-05-01T16:00:00+08:00").value();
  // 03:00 at -05:00 is 08:00 UTC, so with its fraction this is one nanosecond later than the
  // others, although its local clock shows the earliest time.
  const auto west = Timestamp::parse_rfc3339("2024-05-01T03:00:00.000000001-05:00").value();
  EXPECT_EQ(utc, east);
  // Equality looks at the instant alone, so equal timestamps may still be written differently.
  EXPECT_NE(utc.offset_seconds(), east.offset_seconds());
  EXPECT_LT(utc, west);
  EXPECT_GT(west, east);
  // Changing the offset moves the local clock in the text and leaves the instant as it was.
  EXPECT_EQ(utc.with_offset(8 * 3600).format_rfc3339().value(), "2024-05-01T16:00:00+08:00");
}

TEST(Timestamp, UnixMilliseconds) {
  EXPECT_EQ(Timestamp::from_unix_millis(1714550400123).format_rfc3339().value(), "2024-05-01T08:00:00.123Z");
  // Negative milliseconds round down to the second: -1 becomes second -1 plus 999 milliseconds.
  EXPECT_EQ(Timestamp::from_unix_millis(-1).format_rfc3339().value(), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(Timestamp::from_unix_millis(-1).unix_millis(), -1);
  // Digits below a millisecond are dropped, not rounded: .1239 gives 123, not 124.
  EXPECT_EQ(Timestamp::parse_rfc3339("2024-05-01T08:00:00.1239Z")->unix_millis(), 1714550400123);
  EXPECT_EQ(Timestamp::now_utc().offset_seconds(), 0);
}

TEST(Timestamp, UtcTextKeepsTheInstantAndFallsBackToUnixSeconds) {
  // The fraction survives the move to UTC, while the offset is replaced by Z.
  const auto east = Timestamp::parse_rfc3339("2024-05-01T16:00:00.5+08:00").value();
  EXPECT_EQ(format_utc_rfc3339(east), "2024-05-01T08:00:00.5Z");
  // A local year of 9999 is still written; the UTC instant lies in year 10000.
  const auto late = Timestamp::parse_rfc3339("9999-12-31T23:30:00-01:00").value();
  // 00:30 UTC on the first day of year 10000 has no four-digit year, so the seconds are written:
  // 253402300800 + 1800.
  EXPECT_EQ(format_utc_rfc3339(late), "253402302600");
  // One second before year 0000, the lower end of the same fallback.
  EXPECT_EQ(format_utc_rfc3339(Timestamp::from_unix(-62167219201)), "-62167219201");
  EXPECT_TRUE(now_rfc3339().ends_with("Z"));
}

}  // namespace
}  // namespace vuru::core
