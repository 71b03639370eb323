#pragma once
// Proleptic Gregorian calendar arithmetic on 64-bit counts and the date-time texts of the time
// tools, for the wide year range they accept (±262,143 years) where the time-zone library's own
// formatting would not reach.

#include <cstdint>
#include <optional>
#include <string>

namespace vuru::core::toolbox::detail {

inline constexpr std::int64_t kMinYear = -262144;
inline constexpr std::int64_t kMaxYear = 262143;

struct CivilDateTime {
  std::int64_t year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
};

std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);
CivilDateTime civil_from_seconds(std::int64_t unix_seconds);
std::int64_t seconds_from_civil(const CivilDateTime& t);
unsigned days_in_month(std::int64_t year, unsigned month);

// Whether the date of these seconds lies within kMinYear..kMaxYear.
bool in_supported_range(std::int64_t unix_seconds);

// "%Y" as the tools write it: four digits for 0..9999, a sign and the digits otherwise.
std::string format_year(std::int64_t year);
// "%Y-%m-%d %H:%M:%S"
std::string format_wall(const CivilDateTime& t);
// "+08:00" / "-04:30"
std::string format_offset(std::int32_t offset_seconds);

enum class FractionDigits {
  none,  // whole seconds
  auto_  // 3, 6 or 9 digits when the fraction is not zero
};

// The UTC instant as "YYYY-MM-DDThh:mm:ss[.fff]+00:00"; nothing outside the supported range.
std::optional<std::string> format_utc_rfc3339(std::int64_t unix_seconds, std::uint32_t nanoseconds,
                                              FractionDigits digits);

}  // namespace vuru::core::toolbox::detail
