#pragma once
// CronSchedule: a seconds-first cron expression (seconds, minutes, hours, day of month, month, day
// of week, optional year) and the local wall-clock times it fires at.
//
// Field syntax: "*" (and "?" in the two day fields), numbers, ranges a-b, steps */n and a-b/n and
// a/n, lists joined by ",", month names JAN-DEC and weekday names SUN-SAT in any letter case.
// Weekday numbers: 1-7 for SUN-SAT in the seconds-first form, 0-7 with 0 and 7 for Sunday when the
// expression came from a five-field crontab.

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/result.hpp"
#include "core/toolbox/civil_time.hpp"

namespace vuru::core::toolbox::detail {

enum class WeekdayNumbering {
  quartz,   // 1 = Sunday .. 7 = Saturday
  crontab,  // 0 or 7 = Sunday, 1 = Monday .. 6 = Saturday
};

struct CronError {
  std::string description;
};

class CronSchedule {
 public:
  static constexpr std::int64_t kMinYear = 1970;
  static constexpr std::int64_t kMaxYear = 2099;

  static Result<CronSchedule, CronError> parse(std::string_view expression, WeekdayNumbering numbering);

  // The first firing wall-clock time strictly after `after`, looking no further than kMaxYear.
  std::optional<CivilDateTime> next_after(const CivilDateTime& after) const;

 private:
  bool day_matches(std::int64_t year, unsigned month, unsigned day) const;

  std::bitset<60> seconds_;
  std::bitset<60> minutes_;
  std::bitset<24> hours_;
  std::bitset<32> days_of_month_;  // 1..31
  std::bitset<13> months_;         // 1..12
  std::bitset<7> days_of_week_;    // 0 = Sunday
  std::vector<bool> years_;        // kMinYear..kMaxYear
  bool any_day_of_month_ = true;
  bool any_day_of_week_ = true;
  // Five-field crontab rule: with both day fields restricted, either one may match.
  bool days_either_ = false;
};

}  // namespace vuru::core::toolbox::detail
