#include "core/toolbox/zones.hpp"

#include <date/tz.h>

namespace vuru::core::toolbox::detail {

const date::time_zone* find_zone(std::string_view name) {
  if (name.empty()) return nullptr;
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    // The library reports an unknown name (or an unreadable database) by throwing.
    return nullptr;
  }
}

ZonedInstant to_zone(const date::time_zone& zone, std::int64_t unix_seconds) {
  const date::sys_seconds instant{std::chrono::seconds{unix_seconds}};
  const date::sys_info info = zone.get_info(instant);
  const auto offset = static_cast<std::int32_t>(info.offset.count());
  return ZonedInstant{civil_from_seconds(unix_seconds + offset), offset, info.abbrev};
}

ResolvedLocal from_zone(const date::time_zone& zone, const CivilDateTime& local) {
  const date::local_seconds wall{std::chrono::seconds{seconds_from_civil(local)}};
  const date::local_info info = zone.get_info(wall);
  const std::int64_t wall_seconds = wall.time_since_epoch().count();
  switch (info.result) {
    case date::local_info::unique: return {LocalResolution::unique, wall_seconds - info.first.offset.count()};
    case date::local_info::ambiguous: return {LocalResolution::ambiguous, wall_seconds - info.first.offset.count()};
    default: return {LocalResolution::nonexistent, 0};
  }
}

}  // namespace vuru::core::toolbox::detail
