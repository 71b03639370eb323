#pragma once
// The POSIX TZ rule at the end of a version 2+ TZif file: the zone's offsets and daylight-saving
// rule for instants after the file's last transition (RFC 8536 section 3.3), such as
// "EST5EDT,M3.2.0,M11.1.0" or "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vuru::core::toolbox::detail {

struct PosixTransitionDay {
  enum class Kind { julian_no_leap, zero_based, month_week_day };
  Kind kind = Kind::month_week_day;
  int day = 0;    // Jn: 1..365; n: 0..365; Mm.w.d: the weekday 0 (Sunday)..6
  int month = 0;  // Mm.w.d only
  int week = 0;   // Mm.w.d only: 1..5, 5 meaning the last
  std::int32_t time_seconds = 7200;  // local time of day, -167 h..167 h
};

struct PosixTz {
  std::string std_abbreviation;
  std::int32_t std_offset_seconds = 0;  // east of UTC
  struct Daylight {
    std::string abbreviation;
    std::int32_t offset_seconds = 0;  // east of UTC
    PosixTransitionDay start;
    PosixTransitionDay end;
  };
  std::optional<Daylight> daylight;
};

std::optional<PosixTz> parse_posix_tz(std::string_view text);
// The POSIX TZ string of a TZif file's contents; nothing for a version 1 file or an empty footer.
std::optional<std::string_view> tzif_footer(std::string_view file);

struct PosixLocalInfo {
  std::int32_t offset_seconds = 0;  // east of UTC
  std::string_view abbreviation;
};
// The offset and abbreviation in force at a UTC instant.
PosixLocalInfo posix_info(const PosixTz& tz, std::int64_t unix_seconds);

}  // namespace vuru::core::toolbox::detail
