/*
 * Turns a cron expression of six or seven fields, seconds first, into sets of allowed values and
 * finds the next date and time they allow. Parsing splits the text on white space, expands each
 * field into a set indexed by value, and brings both weekday numberings to 0 for Sunday. The
 * search then walks from year down to second and skips whatever the sets exclude, with a separate
 * rule for combining the two day fields. It works on plain calendar fields and applies no time
 * zone.
 */
#include "core/toolbox/cron_schedule.hpp"

#include <array>

#include "core/common/ascii.hpp"

namespace vuru::core::toolbox::detail {
namespace {

// The name appears in error messages; min and max are inclusive and in the field's own numbering.
struct FieldSpec {
  std::string_view name;
  unsigned min;
  unsigned max;
};

constexpr std::array<std::string_view, 12> kMonthNames = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                          "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
constexpr std::array<std::string_view, 7> kDayNames = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};

// Reads one value of a field: a number or, for months and weekdays, a name (given in the field's
// own numbering).
Result<unsigned, CronError> read_value(std::string_view text, const FieldSpec& spec, bool is_month, bool is_weekday,
                                       WeekdayNumbering numbering) {
  // Catches the missing side of a range such as "5-" or "-5".
  if (text.empty()) return CronError{"empty value in the " + std::string(spec.name) + " field"};
  if (text[0] >= '0' && text[0] <= '9') {
    unsigned long value = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return CronError{"invalid value `" + std::string(text) + "` in the " + std::string(spec.name) + " field"};
      value = value * 10 + static_cast<unsigned long>(c - '0');
      // Stops a long run of digits before the sum can overflow; for a field such as minutes the
      // value is far out of range by then.
      if (value > 100000) break;
    }
    if (value < spec.min || value > spec.max)
      return CronError{"value " + std::string(text) + " out of range " + std::to_string(spec.min) + "-" +
                       std::to_string(spec.max) + " in the " + std::string(spec.name) + " field"};
    return static_cast<unsigned>(value);
  }
  // Names match in either case but only in their three-letter form: "mon" is read, "monday" is an
  // error.
  const std::string name = ascii_upper(text);
  if (is_month)
    for (std::size_t i = 0; i < kMonthNames.size(); ++i)
      if (name == kMonthNames[i]) return static_cast<unsigned>(i + 1);
  if (is_weekday)
    for (std::size_t i = 0; i < kDayNames.size(); ++i)
      if (name == kDayNames[i]) return static_cast<unsigned>(numbering == WeekdayNumbering::quartz ? i + 1 : i);
  return CronError{"invalid value `" + std::string(text) + "` in the " + std::string(spec.name) + " field"};
}

// Parses a whole field into the set of its values (in the field's numbering, min..max).
Result<std::vector<bool>, CronError> parse_field(std::string_view field, const FieldSpec& spec, bool is_month,
                                                 bool is_weekday, bool allows_question, WeekdayNumbering numbering,
                                                 bool& is_any) {
  // Indexed by the value itself, so entries below min exist but stay false.
  std::vector<bool> set(spec.max + 1, false);
  is_any = false;
  if (field == "*" || (allows_question && field == "?")) {
    is_any = true;
    for (unsigned v = spec.min; v <= spec.max; ++v) set[v] = true;
    return set;
  }
  std::size_t start = 0;
  // Each comma-separated item adds its values to the same set, so overlaps and duplicates do no
  // harm. "1-10/3" adds 1, 4, 7 and 10.
  for (;;) {
    const std::size_t comma = field.find(',', start);
    const std::string_view item = field.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (item.empty()) return CronError{"empty list item in the " + std::string(spec.name) + " field"};
    std::string_view range = item;
    unsigned step = 1;
    bool has_step = false;
    if (const std::size_t slash = item.find('/'); slash != std::string_view::npos) {
      range = item.substr(0, slash);
      const std::string_view step_text = item.substr(slash + 1);
      // Checked before std::stoul, which throws on text without digits and would ignore trailing
      // characters. Six digits always fit an unsigned.
      if (step_text.empty() || step_text.find_first_not_of("0123456789") != std::string_view::npos || step_text.size() > 6)
        return CronError{"invalid step `" + std::string(step_text) + "` in the " + std::string(spec.name) + " field"};
      step = static_cast<unsigned>(std::stoul(std::string(step_text)));
      // A zero step would keep the fill loop below from ever ending.
      if (step == 0) return CronError{"step 0 in the " + std::string(spec.name) + " field"};
      has_step = true;
    }
    unsigned low = spec.min, high = spec.max;
    if (range == "*" || (allows_question && range == "?")) {
      // the whole range
    } else if (const std::size_t dash = range.find('-'); dash != std::string_view::npos) {
      VURU_TRY(a, read_value(range.substr(0, dash), spec, is_month, is_weekday, numbering));
      VURU_TRY(b, read_value(range.substr(dash + 1), spec, is_month, is_weekday, numbering));
      // Ranges do not wrap around. In crontab numbering FRI-SUN is 5 to 0 and fails, while 5-7
      // covers the same days.
      if (a > b) return CronError{"range " + std::string(range) + " runs backwards in the " + std::string(spec.name) + " field"};
      low = a;
      high = b;
    } else {
      VURU_TRY(a, read_value(range, spec, is_month, is_weekday, numbering));
      low = a;
      // "a/n" runs from a to the end of the field.
      high = has_step ? spec.max : a;
    }
    // In minutes, "5/20" has low 5 and high 59 and sets 5, 25 and 45.
    for (unsigned v = low; v <= high; v += step) set[v] = true;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return set;
}

// Copies value for value up to the shorter of the two, so an index keeps its meaning: bit 1 of the
// months is January.
template <std::size_t N>
void copy_bits(const std::vector<bool>& from, std::bitset<N>& to) {
  for (std::size_t i = 0; i < from.size() && i < N; ++i) to[i] = from[i];
}

unsigned weekday(std::int64_t year, unsigned month, unsigned day) {
  const std::int64_t days = days_from_civil(year, month, day);
  // 1970-01-01 was a Thursday.
  return static_cast<unsigned>(((days % 7) + 7 + 4) % 7);
}

}  // namespace

// Builds a schedule or returns an error with a message. The fields are read as seconds, minutes,
// hours, day of month, month, day of week and an optional year.
Result<CronSchedule, CronError> CronSchedule::parse(std::string_view expression, WeekdayNumbering numbering) {
  std::vector<std::string_view> fields;
  for (std::size_t i = 0; i < expression.size();) {
    while (i < expression.size() && (expression[i] == ' ' || expression[i] == '\t' || expression[i] == '\n' ||
                                     expression[i] == '\r' || expression[i] == '\f' || expression[i] == '\v'))
      ++i;
    const std::size_t start = i;
    while (i < expression.size() && !(expression[i] == ' ' || expression[i] == '\t' || expression[i] == '\n' ||
                                      expression[i] == '\r' || expression[i] == '\f' || expression[i] == '\v'))
      ++i;
    // Trailing white space leaves an empty stretch at the end, which is not a field.
    if (i > start) fields.push_back(expression.substr(start, i - start));
  }
  if (fields.size() < 6 || fields.size() > 7)
    return CronError{"expected 6 or 7 fields, found " + std::to_string(fields.size())};

  const unsigned weekday_min = numbering == WeekdayNumbering::quartz ? 1 : 0;
  const std::array<FieldSpec, 7> specs = {FieldSpec{"seconds", 0, 59}, FieldSpec{"minutes", 0, 59},
                                          FieldSpec{"hours", 0, 23},   FieldSpec{"day of month", 1, 31},
                                          FieldSpec{"month", 1, 12},   FieldSpec{"day of week", weekday_min, 7},
                                          FieldSpec{"year", static_cast<unsigned>(kMinYear), static_cast<unsigned>(kMaxYear)}};
  CronSchedule s;
  // Receives the wildcard flag of fields where it has no effect; only the two day fields keep
  // theirs.
  bool any = false;
  VURU_TRY(seconds, parse_field(fields[0], specs[0], false, false, false, numbering, any));
  VURU_TRY(minutes, parse_field(fields[1], specs[1], false, false, false, numbering, any));
  VURU_TRY(hours, parse_field(fields[2], specs[2], false, false, false, numbering, any));
  VURU_TRY(dom, parse_field(fields[3], specs[3], false, false, true, numbering, s.any_day_of_month_));
  VURU_TRY(months, parse_field(fields[4], specs[4], true, false, false, numbering, any));
  VURU_TRY(dow, parse_field(fields[5], specs[5], false, true, true, numbering, s.any_day_of_week_));
  copy_bits(seconds, s.seconds_);
  copy_bits(minutes, s.minutes_);
  copy_bits(hours, s.hours_);
  copy_bits(dom, s.days_of_month_);
  copy_bits(months, s.months_);
  // Stores weekdays with Sunday as 0, the numbering that weekday() returns and day_matches looks
  // up.
  for (unsigned v = weekday_min; v <= 7; ++v) {
    if (!dow[v]) continue;
    // Quartz: 1..7 = SUN..SAT; crontab: 0..6 = SUN..SAT and 7 = SUN again.
    const unsigned day = numbering == WeekdayNumbering::quartz ? v - 1 : v % 7;
    s.days_of_week_[day] = true;
  }
  // Without a seventh field, every year in the range is allowed.
  s.years_.assign(static_cast<std::size_t>(kMaxYear - kMinYear + 1), true);
  if (fields.size() == 7) {
    VURU_TRY(years, parse_field(fields[6], specs[6], false, false, false, numbering, any));
    // The parsed set is indexed by the year, years_ by its distance from kMinYear.
    for (std::int64_t y = kMinYear; y <= kMaxYear; ++y) s.years_[static_cast<std::size_t>(y - kMinYear)] = years[static_cast<std::size_t>(y)];
  }
  // In crontab numbering, two restricted day fields are alternatives: "0 0 0 13 * 5" matches each
  // 13th and each Friday. If either is a bare wildcard, or in Quartz numbering, both must match.
  s.days_either_ = numbering == WeekdayNumbering::crontab && !s.any_day_of_month_ && !s.any_day_of_week_;
  return s;
}

bool CronSchedule::day_matches(std::int64_t year, unsigned month, unsigned day) const {
  const bool dom = days_of_month_[day];
  const bool dow = days_of_week_[weekday(year, month, day)];
  // A wildcard field has all its days set, so requiring both leaves the decision to the other
  // field.
  return days_either_ ? (dom || dow) : (dom && dow);
}

// Returns the first match strictly later than after, or nullopt when no year up to kMaxYear has
// one, as for 30 February.
std::optional<CivilDateTime> CronSchedule::next_after(const CivilDateTime& after) const {
  // One second later, then the smallest matching time at or after it, field by field.
  CivilDateTime t = civil_from_seconds(seconds_from_civil(after) + 1);
  // A start before kMinYear begins at that year's January, since same_year is then false.
  for (std::int64_t year = std::max(t.year, kMinYear); year <= kMaxYear; ++year) {
    // Each same_ flag holds only while all larger fields still equal the start time. Once one has
    // moved on, the smaller ones restart at their lowest value.
    const bool same_year = year == t.year;
    if (!years_[static_cast<std::size_t>(year - kMinYear)]) continue;
    for (unsigned month = same_year ? t.month : 1; month <= 12; ++month) {
      const bool same_month = same_year && month == t.month;
      if (!months_[month]) continue;
      // The bound is the real month length, so a schedule for day 31 passes over shorter months.
      for (unsigned day = same_month ? t.day : 1; day <= days_in_month(year, month); ++day) {
        const bool same_day = same_month && day == t.day;
        if (!day_matches(year, month, day)) continue;
        for (unsigned hour = same_day ? t.hour : 0; hour < 24; ++hour) {
          const bool same_hour = same_day && hour == t.hour;
          if (!hours_[hour]) continue;
          for (unsigned minute = same_hour ? t.minute : 0; minute < 60; ++minute) {
            const bool same_minute = same_hour && minute == t.minute;
            if (!minutes_[minute]) continue;
            // With "0 30 9 * * ?" and a start of 09:30:00, the search begins at second 1 of that
            // minute, finds nothing more that day and returns 09:30:00 on the next.
            for (unsigned second = same_minute ? t.second : 0; second < 60; ++second) {
              if (seconds_[second]) return CivilDateTime{year, month, day, hour, minute, second};
            }
          }
        }
      }
    }
  }
  return std::nullopt;
}

}  // namespace vuru::core::toolbox::detail
