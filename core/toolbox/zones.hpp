#pragma once
// The IANA time-zone database (the system's tzdata) as the time tools use it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/toolbox/civil_time.hpp"

namespace date {
class time_zone;
}

namespace vuru::core::toolbox::detail {

// A zone by its exact (case-sensitive) name, links included; nothing when the database has none.
const date::time_zone* find_zone(std::string_view name);

struct ZonedInstant {
  CivilDateTime local;
  std::int32_t offset_seconds = 0;
  std::string abbreviation;
};

// The local time, offset and abbreviation of a UTC instant (whole seconds) in `zone`.
ZonedInstant to_zone(const date::time_zone& zone, std::int64_t unix_seconds);

enum class LocalResolution { unique, ambiguous, nonexistent };
struct ResolvedLocal {
  LocalResolution kind = LocalResolution::unique;
  // For an overlap the earlier instant; for a gap the instant it ends, the first valid local time
  // after it.
  std::int64_t unix_seconds = 0;
};
ResolvedLocal from_zone(const date::time_zone& zone, const CivilDateTime& local);

}  // namespace vuru::core::toolbox::detail
