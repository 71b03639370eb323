/*
 * Converts between instants and RFC 3339 text, and builds instants from Unix counts and the system
 * clock. An instant is held as UTC seconds plus nanoseconds counted forward from them, with the
 * offset kept beside it, so parsing subtracts the offset from the local time and formatting adds
 * it back. Calendar dates pass through a day count in both directions, and floor_div keeps the
 * split into days and seconds right before 1970. Parsing moves a cursor over the text, whose
 * failures carry the place where reading stopped.
 */
#include "core/common/timestamp.hpp"

#include <cassert>
#include <chrono>
#include <cstdlib>

namespace vuru::core {
namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::int32_t kMaxOffsetSeconds = 24 * 3600;  // exclusive
constexpr std::size_t kFractionDigits = 9;

struct CivilDate {
  std::int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
};

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) noexcept {
  // Years are counted from March here, so January and February belong to the year before and a
  // leap day falls at the very end.
  y -= m <= 2;
  // An era is 400 years, or 146097 days. Subtracting 399 first makes the truncating division round
  // down for negative years.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // With months counted from March as 0, (153 * month + 2) / 5 is the number of days before that
  // month: April is 1, and 155 / 5 = 31.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the number of days from 0000-03-01, where era 0 begins, to 1970-01-01.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of days_from_civil: peels off the era, the year of the era and the day of the
// March-based year. Day 0 gives era 4, yoe 369, doy 306 and mp 10, hence 1970-01-01.
CivilDate civil_from_days(std::int64_t z) noexcept {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Leap days are taken out before dividing by 365, or the last day of a leap year would count as
  // the next year: doe 1460 gives 1459 / 365 = 3, not 4.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

bool is_leap_year(std::int64_t y) noexcept { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12, as it indexes the table.
unsigned days_in_month(std::int64_t y, unsigned m) noexcept {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap_year(y) ? 29 : kDays[m - 1];
}

// Division rounded down, where `/` rounds towards zero: floor_div(-1, 1000) is -1. For a positive
// `b` the remainder a - q * b is therefore never negative.
std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// A cursor over the text being parsed; every failure names what was expected and where.
class Rfc3339Reader {
 public:
  explicit Rfc3339Reader(std::string_view text) : text_(text) {}

  bool at_end() const noexcept { return pos_ == text_.size(); }
  // Counted from 1, for the messages.
  std::size_t position() const noexcept { return pos_ + 1; }

  // Takes exactly `count` digits. On a failure the cursor stays on the character that did not fit,
  // so the message points at it.
  Result<unsigned, TimeError> digits(std::size_t count, std::string_view what) {
    unsigned value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (pos_ >= text_.size() || text_[pos_] < '0' || text_[pos_] > '9')
        return fail("expected " + std::to_string(count) + " digits for the " + std::string(what));
      value = value * 10 + static_cast<unsigned>(text_[pos_] - '0');
      ++pos_;
    }
    return value;
  }

  Result<void, TimeError> literal(char c, std::string_view what) {
    if (pos_ >= text_.size() || text_[pos_] != c) return fail("expected " + std::string(what));
    ++pos_;
    return {};
  }

  bool take_if(char c) noexcept {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  // The cast keeps bytes above 0x7f positive, so -1 can only mean the end of the text.
  int peek() const noexcept { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
  // Checks no bound: call it only after peek has shown a character, since at_end tests for
  // equality and would miss a cursor past the end.
  void advance() noexcept { ++pos_; }

  TimeError fail(std::string what) const {
    if (pos_ >= text_.size()) return TimeError{"invalid RFC 3339 date-time: " + what + ", found the end of the text"};
    return TimeError{"invalid RFC 3339 date-time: " + what + " at position " + std::to_string(position())};
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

TimeError out_of_range(std::string_view what) {
  return TimeError{"invalid RFC 3339 date-time: " + std::string(what) + " out of range"};
}

// `value` must be below 100 for both characters to be digits.
void append_two(std::string& out, unsigned value) {
  out.push_back(static_cast<char>('0' + value / 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

}  // namespace

Timestamp Timestamp::from_unix(std::int64_t seconds, std::uint32_t nanoseconds,
                               std::int32_t offset_seconds) noexcept {
  assert(nanoseconds < kNanosPerSecond);
  Timestamp t;
  t.seconds_ = seconds;
  t.nanos_ = nanoseconds;
  t.offset_seconds_ = offset_seconds;
  return t;
}

Timestamp Timestamp::from_unix_millis(std::int64_t millis, std::int32_t offset_seconds) noexcept {
  // Rounding down keeps the nanoseconds in range before the epoch: -1 ms becomes second -1 with
  // 999'000'000 ns.
  const std::int64_t seconds = floor_div(millis, 1000);
  const auto nanos = static_cast<std::uint32_t>((millis - seconds * 1000) * 1'000'000);
  return from_unix(seconds, nanos, offset_seconds);
}

Timestamp Timestamp::now_utc() noexcept {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  const std::int64_t seconds = floor_div(nanos, kNanosPerSecond);
  return from_unix(seconds, static_cast<std::uint32_t>(nanos - seconds * kNanosPerSecond));
}

std::int64_t Timestamp::unix_millis() const noexcept {
  // Dropping the part below a millisecond rounds down before 1970 too, because nanos_ counts
  // forward from seconds_.
  return seconds_ * 1000 + static_cast<std::int64_t>(nanos_ / 1'000'000);
}

Timestamp Timestamp::with_offset(std::int32_t offset_seconds) const noexcept {
  Timestamp t = *this;
  t.offset_seconds_ = offset_seconds;
  return t;
}

// Checks the shape of the text first and the ranges of date and time after it, so a misplaced
// character is reported ahead of an impossible date. Only the offset's hour and minute are
// range-checked on the way.
Result<Timestamp, TimeError> Timestamp::parse_rfc3339(std::string_view text, DateTimeSeparator separator) {
  Rfc3339Reader in(text);
  VURU_TRY(year, in.digits(4, "year"));
  if (auto r = in.literal('-', "`-` after the year"); !r) return std::move(r).error();
  VURU_TRY(month, in.digits(2, "month"));
  if (auto r = in.literal('-', "`-` after the month"); !r) return std::move(r).error();
  VURU_TRY(day, in.digits(2, "day"));
  if (separator == DateTimeSeparator::any_ascii) {
    // The end of the text peeks as -1 and fails here as well.
    if (in.peek() < 0 || in.peek() > 0x7f) return in.fail("expected one ASCII character between the date and the time");
    in.advance();
  } else if (!(in.take_if('T') || in.take_if('t') || in.take_if(' '))) {
    return in.fail("expected `T` between the date and the time");
  }
  VURU_TRY(hour, in.digits(2, "hour"));
  if (auto r = in.literal(':', "`:` after the hour"); !r) return std::move(r).error();
  VURU_TRY(minute, in.digits(2, "minute"));
  if (auto r = in.literal(':', "`:` after the minute"); !r) return std::move(r).error();
  VURU_TRY(second, in.digits(2, "second"));

  std::uint32_t nanos = 0;
  if (in.take_if('.')) {
    std::size_t count = 0;
    std::uint32_t scale = kNanosPerSecond;
    while (in.peek() >= '0' && in.peek() <= '9') {
      // Each digit is worth a tenth of the one before: ".25" adds 200'000'000 and then 50'000'000.
      // Digits past the ninth are still consumed, so that the offset is found after them.
      if (count < kFractionDigits) {
        scale /= 10;
        nanos += static_cast<std::uint32_t>(in.peek() - '0') * scale;
      }
      ++count;
      in.advance();
    }
    if (count == 0) return in.fail("expected at least one digit for the fraction of a second");
  }

  std::int32_t offset = 0;
  if (in.take_if('Z') || in.take_if('z')) {
    offset = 0;
  } else if (in.peek() == '+' || in.peek() == '-') {
    const bool negative = in.peek() == '-';
    in.advance();
    VURU_TRY(offset_hour, in.digits(2, "offset hour"));
    if (auto r = in.literal(':', "`:` in the UTC offset"); !r) return std::move(r).error();
    VURU_TRY(offset_minute, in.digits(2, "offset minute"));
    if (offset_hour > 23) return out_of_range("offset hour");
    if (offset_minute > 59) return out_of_range("offset minute");
    offset = static_cast<std::int32_t>(offset_hour * 3600 + offset_minute * 60);
    // "-00:00" ends up as plain zero and is written back as "Z".
    if (negative) offset = -offset;
  } else {
    return in.fail("expected a UTC offset (`Z` or `+hh:mm` or `-hh:mm`)");
  }
  if (!in.at_end()) return in.fail("expected the end of the text after the UTC offset");

  // The month has to be checked before the day, because days_in_month uses it as an index.
  if (month < 1 || month > 12) return out_of_range("month");
  if (day < 1 || day > days_in_month(year, month)) return out_of_range("day");
  if (hour > 23) return out_of_range("hour");
  if (minute > 59) return out_of_range("minute");
  // 60 passes here and is judged below, once the offset can be applied.
  if (second > 60) return out_of_range("second");

  std::int64_t local = days_from_civil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60;
  if (second == 60) {
    // A leap second exists only as the last second of a UTC day.
    const std::int64_t utc = local - offset;
    // The minute must be the last of the UTC day, whatever the local clock shows: 05:29:60+05:30
    // gives 19740 - 19800 = -60, which wraps to 86340, and passes.
    const std::int64_t utc_second_of_day = utc - floor_div(utc, kSecondsPerDay) * kSecondsPerDay;
    if (utc_second_of_day != kSecondsPerDay - 60) return out_of_range("second");
    // `local` holds whole minutes so far. Second 59 with the largest nanosecond value, replacing
    // any fraction read, keeps the instant before the following midnight.
    local += 59;
    nanos = kNanosPerSecond - 1;
  } else {
    local += second;
  }
  return from_unix(local - offset, nanos, offset);
}

Result<std::string, TimeError> Timestamp::format_rfc3339() const {
  if (offset_seconds_ % 60 != 0) return TimeError{"a UTC offset with seconds has no RFC 3339 form"};
  if (offset_seconds_ >= kMaxOffsetSeconds || offset_seconds_ <= -kMaxOffsetSeconds)
    return TimeError{"a UTC offset of 24 hours or more has no RFC 3339 form"};
  // The year is judged in local time, so an offset can push an instant near the end of 9999 out of
  // range.
  const std::int64_t local = seconds_ + offset_seconds_;
  const std::int64_t days = floor_div(local, kSecondsPerDay);
  const auto second_of_day = static_cast<unsigned>(local - days * kSecondsPerDay);
  const CivilDate date = civil_from_days(days);
  if (date.year < 0 || date.year > 9999)
    return TimeError{"the year " + std::to_string(date.year) + " has no RFC 3339 form (0 to 9999)"};

  std::string out;
  // The longest form: 19 characters of date and time, 10 of fraction and 6 of offset.
  out.reserve(35);
  const auto year = static_cast<unsigned>(date.year);
  append_two(out, year / 100);
  append_two(out, year % 100);
  out.push_back('-');
  append_two(out, date.month);
  out.push_back('-');
  append_two(out, date.day);
  out.push_back('T');
  append_two(out, second_of_day / 3600);
  out.push_back(':');
  append_two(out, second_of_day / 60 % 60);
  out.push_back(':');
  append_two(out, second_of_day % 60);
  if (nanos_ != 0) {
    char digits[kFractionDigits];
    std::uint32_t rest = nanos_;
    // Filled from the last digit backwards, which keeps leading zeros: 5'000'000 ns becomes
    // "005000000" and is then cut to "005".
    for (std::size_t i = kFractionDigits; i-- > 0;) {
      digits[i] = static_cast<char>('0' + rest % 10);
      rest /= 10;
    }
    // The trimming stops in time because a non-zero nanos_ has at least one non-zero digit.
    std::size_t length = kFractionDigits;
    while (digits[length - 1] == '0') --length;
    out.push_back('.');
    out.append(digits, length);
  }
  if (offset_seconds_ == 0) {
    out.push_back('Z');
  } else {
    // The sign is written apart so that the divisions work on a positive number: -5400 gives
    // "-01:30".
    const auto magnitude = static_cast<unsigned>(std::abs(offset_seconds_));
    out.push_back(offset_seconds_ < 0 ? '-' : '+');
    append_two(out, magnitude / 3600);
    out.push_back(':');
    append_two(out, magnitude / 60 % 60);
  }
  return out;
}

std::string format_utc_rfc3339(const Timestamp& time) {
  // Offset zero passes both offset checks, so only the year can make this fail.
  auto text = time.with_offset(0).format_rfc3339();
  if (text) return std::move(text).value();
  return std::to_string(time.unix_seconds());
}

std::string now_rfc3339() { return format_utc_rfc3339(Timestamp::now_utc()); }

}  // namespace vuru::core
