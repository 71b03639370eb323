/*
 * Parses a POSIX TZ string into offsets and an optional daylight rule, cuts that string out of the
 * end of a TZif file, and works out the offset in force at a UTC instant. The text found by
 * tzif_footer is what parse_posix_tz takes, and the PosixTz it returns is what posix_info reads.
 * Parsing runs left to right through a cursor, and a failure at any step gives up the whole
 * result. Offsets are kept as seconds east of UTC, the opposite sign to the text.
 */
#include "core/toolbox/posix_tz.hpp"


#include "core/toolbox/civil_time.hpp"
#include "core/common/ascii.hpp"

namespace vuru::core::toolbox::detail {
namespace {

constexpr std::int32_t kMaxRuleHours = 167;
constexpr std::int32_t kMaxOffsetHours = 24;

// A cursor that moves forward only. After a failed read it may stand inside a field, so callers
// give up instead of trying another reading. It holds a view, so the text must outlive it.
class TzReader {
 public:
  explicit TzReader(std::string_view text) : text_(text) {}
  bool at_end() const { return pos_ >= text_.size(); }
  // NUL stands for the end, which lets the digit and letter loops stop without a bounds check of
  // their own. For the same reason take must not be asked for NUL: it would match at the end and
  // step past it.
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  bool take(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }

  // "EST" (three or more letters) or "<+0530>".
  std::optional<std::string> name() {
    if (take('<')) {
      const std::size_t close = text_.find('>', pos_);
      // The minimum of three counts what lies between the brackets: "<+05>" passes, "<+5>" does
      // not.
      if (close == std::string_view::npos || close - pos_ < 3) return std::nullopt;
      std::string out(text_.substr(pos_, close - pos_));
      for (char c : out)
        if (!is_ascii_alnum(c) && c != '+' && c != '-') return std::nullopt;
      pos_ = close + 1;
      return out;
    }
    const std::size_t start = pos_;
    while (is_ascii_alpha(peek())) ++pos_;
    if (pos_ - start < 3) return std::nullopt;
    return std::string(text_.substr(start, pos_ - start));
  }

  // Digits beyond max_digits stay unread for the next step: in "M123.1.0" the month reads as 12,
  // and the missing '.' then refuses the rule. The cap also keeps value far from overflow.
  std::optional<int> number(int max_digits) {
    int value = 0;
    int digits = 0;
    while (digits < max_digits && is_ascii_digit(peek())) {
      value = value * 10 + (text_[pos_++] - '0');
      ++digits;
    }
    if (digits == 0) return std::nullopt;
    return value;
  }

  // [+-]hh[:mm[:ss]] in seconds, with at most `max_hours` hours.
  std::optional<std::int32_t> duration(std::int32_t max_hours) {
    const bool negative = take('-');
    if (!negative) take('+');
    const auto hours = number(3);
    if (!hours || *hours > max_hours) return std::nullopt;
    std::int32_t seconds = *hours * 3600;
    if (take(':')) {
      const auto minutes = number(2);
      if (!minutes || *minutes > 59) return std::nullopt;
      seconds += *minutes * 60;
      if (take(':')) {
        const auto secs = number(2);
        if (!secs || *secs > 59) return std::nullopt;
        seconds += *secs;
      }
    }
    // The sign covers the whole duration, so "-3:30" is -(10800 + 1800) = -12600.
    return negative ? -seconds : seconds;
  }

  std::optional<PosixTransitionDay> rule_day() {
    PosixTransitionDay day;
    if (take('M')) {
      const auto month = number(2);
      if (!month || *month < 1 || *month > 12 || !take('.')) return std::nullopt;
      const auto week = number(1);
      if (!week || *week < 1 || *week > 5 || !take('.')) return std::nullopt;
      const auto weekday = number(1);
      if (!weekday || *weekday > 6) return std::nullopt;
      day = {PosixTransitionDay::Kind::month_week_day, *weekday, *month, *week, 7200};
    } else if (take('J')) {
      const auto n = number(3);
      if (!n || *n < 1 || *n > 365) return std::nullopt;
      day = {PosixTransitionDay::Kind::julian_no_leap, *n, 0, 0, 7200};
    } else {
      const auto n = number(3);
      // number never yields a negative value, so the upper bound is enough; day 0 is January 1.
      if (!n || *n > 365) return std::nullopt;
      day = {PosixTransitionDay::Kind::zero_based, *n, 0, 0, 7200};
    }
    // Without a "/time" the 7200 set above stands, 02:00. A time may leave its day: "/-1" means
    // 23:00 on the day before.
    if (take('/')) {
      const auto time = duration(kMaxRuleHours);
      if (!time) return std::nullopt;
      day.time_seconds = *time;
    }
    return day;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

bool is_leap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The local seconds (since the epoch, in local wall time) at which the rule's day and time fall in
// `year`.
std::int64_t local_transition(const PosixTransitionDay& d, std::int64_t year) {
  std::int64_t days = days_from_civil(year, 1, 1);
  switch (d.kind) {
    case PosixTransitionDay::Kind::julian_no_leap:
      // J60 is March 1 in every year: 59 days after January 1 is February 29 in a leap year, hence
      // the extra day there.
      days += d.day - 1;
      if (is_leap(year) && d.day >= 60) ++days;  // February 29 is never counted
      break;
    // This form does count February 29: day 59 is that date in a leap year and March 1 in others.
    case PosixTransitionDay::Kind::zero_based: days += d.day; break;
    case PosixTransitionDay::Kind::month_week_day: {
      const std::int64_t first = days_from_civil(year, static_cast<unsigned>(d.month), 1);
      // 1970-01-01 was a Thursday (weekday 4).
      const int first_weekday = static_cast<int>(((first % 7) + 7 + 4) % 7);
      // March 2024 begins on a Friday (5), so for M3.2.0 the first Sunday is (0 - 5 + 7) % 7 = 2
      // days after the 1st and the second 9 days after it, March 10.
      std::int64_t day = first + (d.day - first_weekday + 7) % 7 + 7 * (d.week - 1);
      // Week 5 can overrun the month, and whole weeks are then taken off until the day is inside
      // it. For the last Sunday of February 2023 the offset 32 becomes 25, February 26.
      const std::int64_t month_end = first + days_in_month(year, static_cast<unsigned>(d.month));
      while (day >= month_end) day -= 7;
      days = day;
      break;
    }
  }
  return days * 86400 + d.time_seconds;
}

}  // namespace

std::optional<PosixTz> parse_posix_tz(std::string_view text) {
  TzReader in(text);
  PosixTz tz;
  auto std_name = in.name();
  if (!std_name) return std::nullopt;
  tz.std_abbreviation = std::move(*std_name);
  const auto std_offset = in.duration(kMaxOffsetHours);
  if (!std_offset) return std::nullopt;
  tz.std_offset_seconds = -*std_offset;  // POSIX counts west of UTC
  if (in.at_end()) return tz;

  PosixTz::Daylight dst;
  auto dst_name = in.name();
  if (!dst_name) return std::nullopt;
  dst.abbreviation = std::move(*dst_name);
  // Daylight time is one hour ahead unless the text says otherwise: "EST5EDT" gives -18000 + 3600
  // = -14400.
  dst.offset_seconds = tz.std_offset_seconds + 3600;
  if (in.peek() != ',' && !in.at_end()) {
    const auto offset = in.duration(kMaxOffsetHours);
    if (!offset) return std::nullopt;
    dst.offset_seconds = -*offset;
  }
  if (in.take(',')) {
    auto start = in.rule_day();
    if (!start || !in.take(',')) return std::nullopt;
    auto end = in.rule_day();
    if (!end) return std::nullopt;
    dst.start = *start;
    dst.end = *end;
  } else {
    // No rule given: the POSIX default, the United States rule.
    dst.start = {PosixTransitionDay::Kind::month_week_day, 0, 3, 2, 7200};
    dst.end = {PosixTransitionDay::Kind::month_week_day, 0, 11, 1, 7200};
  }
  // Leftover text refuses the whole string, so a rule is never half applied.
  if (!in.at_end()) return std::nullopt;
  tz.daylight = std::move(dst);
  return tz;
}

std::optional<std::string_view> tzif_footer(std::string_view file) {
  if (file.size() < 6 || file.substr(0, 4) != "TZif" || file[4] < '2') return std::nullopt;
  if (file.back() != '\n') return std::nullopt;
  // The footer lies between the last two line feeds. Searching from size - 2 skips the closing
  // one, and the result is a view into the caller's file contents.
  const std::size_t start = file.rfind('\n', file.size() - 2);
  if (start == std::string_view::npos) return std::nullopt;
  const std::string_view footer = file.substr(start + 1, file.size() - start - 2);
  if (footer.empty()) return std::nullopt;
  return footer;
}

// The returned abbreviation is a view into tz, which must outlive it.
PosixLocalInfo posix_info(const PosixTz& tz, std::int64_t unix_seconds) {
  if (!tz.daylight) return {tz.std_offset_seconds, tz.std_abbreviation};
  const auto& dst = *tz.daylight;
  const std::int64_t year = civil_from_seconds(unix_seconds + tz.std_offset_seconds).year;
  // The start is given in standard time, the end in daylight time.
  const std::int64_t start = local_transition(dst.start, year) - tz.std_offset_seconds;
  // For "EST5EDT" with both changes at 02:00, daylight time starts at 07:00 UTC but ends at 06:00
  // UTC, because each is measured with the offset in force just before it.
  const std::int64_t end = local_transition(dst.end, year) - dst.offset_seconds;
  // A start later than the end, as in "M10.1.0,M4.1.0", means daylight time spans the new year, so
  // the test covers both ends of the year instead of the middle.
  const bool in_daylight = start <= end ? (unix_seconds >= start && unix_seconds < end)
                                        : (unix_seconds < end || unix_seconds >= start);
  if (in_daylight) return {dst.offset_seconds, dst.abbreviation};
  return {tz.std_offset_seconds, tz.std_abbreviation};
}

}  // namespace vuru::core::toolbox::detail
