/*
 * Converts between Unix seconds and calendar fields, and writes dates, offsets and UTC instants as
 * text. Both directions count days in 400-year eras whose years start in March, which puts the
 * leap day at the end of a year. Floor division splits off days and eras, so instants before 1970
 * and negative years need no special case. The text functions build on these conversions and share
 * one year format.
 */
#include "core/toolbox/civil_time.hpp"

#include <cstdio>

namespace vuru::core::toolbox::detail {
namespace {

// Rounds towards negative infinity where C++ division truncates: -1 / 86400 gives -1, not 0, so
// one second before the epoch falls on the previous day at 23:59:59.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::string two(unsigned v) {
  char buf[3] = {static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10), 0};
  return buf;
}

}  // namespace

// After Howard Hinnant's days_from_civil, on 64-bit counts.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  // January and February count as the last months of the year before.
  year -= month <= 2;
  const std::int64_t era = floor_div(year, 400);
  const auto yoe = static_cast<unsigned>(year - era * 400);
  // Day of the March-based year, from 0. April is month 1 there: (153 + 2) / 5 = 31, the days of
  // March.
  const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 days separate 0000-03-01 from 1970-01-01, so the epoch
  // itself gives 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

CivilDateTime civil_from_seconds(std::int64_t unix_seconds) {
  const std::int64_t days = floor_div(unix_seconds, 86400);
  const auto secs = static_cast<unsigned>(unix_seconds - days * 86400);
  const std::int64_t z = days + 719468;
  const std::int64_t era = floor_div(z, 146097);
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365. On the last day of an era, 146096, this gives
  // 145999 / 365 = 399; without the final term it would be 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  CivilDateTime t;
  t.day = doy - (153 * mp + 2) / 5 + 1;
  t.month = mp < 10 ? mp + 3 : mp - 9;
  // Undoes the March shift: January and February belong to the next calendar year.
  t.year = static_cast<std::int64_t>(yoe) + era * 400 + (t.month <= 2);
  t.hour = secs / 3600;
  t.minute = secs / 60 % 60;
  t.second = secs % 60;
  return t;
}

std::int64_t seconds_from_civil(const CivilDateTime& t) {
  return days_from_civil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

// The month must be 1 to 12, as it indexes the table. 2000 is a leap year, 1900 is not.
unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

bool in_supported_range(std::int64_t unix_seconds) {
  static const std::int64_t kMin = days_from_civil(kMinYear, 1, 1) * 86400;
  // The last second of kMaxYear, one before the following New Year.
  static const std::int64_t kMax = days_from_civil(kMaxYear + 1, 1, 1) * 86400 - 1;
  return unix_seconds >= kMin && unix_seconds <= kMax;
}

std::string format_year(std::int64_t year) {
  char buf[32];
  // Negative years are negated before padding, so the sign takes none of the four digits: -1
  // becomes "-0001".
  if (year >= 0 && year <= 9999) std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(year));
  else if (year > 9999) std::snprintf(buf, sizeof buf, "+%lld", static_cast<long long>(year));
  else std::snprintf(buf, sizeof buf, "-%04lld", -static_cast<long long>(year));
  return buf;
}

std::string format_wall(const CivilDateTime& t) {
  return format_year(t.year) + "-" + two(t.month) + "-" + two(t.day) + " " + two(t.hour) + ":" + two(t.minute) + ":" +
         two(t.second);
}

std::string format_offset(std::int32_t offset_seconds) {
  // The sign is kept apart from the hours, so -1800 gives "-00:30". Seconds below a full minute
  // are dropped.
  const char sign = offset_seconds < 0 ? '-' : '+';
  const auto magnitude = static_cast<unsigned>(offset_seconds < 0 ? -offset_seconds : offset_seconds);
  return std::string(1, sign) + two(magnitude / 3600) + ":" + two(magnitude / 60 % 60);
}

std::optional<std::string> format_utc_rfc3339(std::int64_t unix_seconds, std::uint32_t nanoseconds,
                                              FractionDigits digits) {
  if (!in_supported_range(unix_seconds)) return std::nullopt;
  const CivilDateTime t = civil_from_seconds(unix_seconds);
  std::string out = format_year(t.year) + "-" + two(t.month) + "-" + two(t.day) + "T" + two(t.hour) + ":" +
                    two(t.minute) + ":" + two(t.second);
  // Picks the shortest of three widths that loses nothing: 500000000 gives ".500", 1000 gives
  // ".000001" and 1500 gives ".000001500".
  if (digits == FractionDigits::auto_ && nanoseconds != 0) {
    char buf[16];
    if (nanoseconds % 1'000'000 == 0) std::snprintf(buf, sizeof buf, ".%03u", nanoseconds / 1'000'000);
    else if (nanoseconds % 1000 == 0) std::snprintf(buf, sizeof buf, ".%06u", nanoseconds / 1000);
    else std::snprintf(buf, sizeof buf, ".%09u", nanoseconds);
    out += buf;
  }
  return out + "+00:00";
}

}  // namespace vuru::core::toolbox::detail
