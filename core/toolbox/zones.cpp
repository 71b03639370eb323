#include "core/toolbox/zones.hpp"

#include <date/tz.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "core/toolbox/posix_tz.hpp"

namespace vuru::core::toolbox::detail {
namespace {

// The system tzdata that the time-zone library reads too.
constexpr std::string_view kZoneInfoDir = "/usr/share/zoneinfo/";
// A TZif file is a few kilobytes; anything far larger is not one.
constexpr std::streamsize kMaxTzifBytes = 1 << 20;
// An instant after every listed transition (9999-12-31T23:59:59Z).
constexpr std::int64_t kFarInstantSeconds = 253402300799;
// Around a local time, offsets are looked up this far before and after it.
constexpr std::int64_t kLocalSearchSeconds = 2 * 86400;

bool is_zone_file_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find("..") != std::string_view::npos) return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                    c == '_' || c == '-' || c == '+';
    if (!ok) return false;
  }
  return true;
}

std::optional<PosixTz> read_footer_rule(const std::string& name) {
  if (!is_zone_file_name(name)) return std::nullopt;
  std::ifstream file(std::string(kZoneInfoDir) + name, std::ios::binary);
  if (!file) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(kMaxTzifBytes) + 1, '\0');
  file.read(bytes.data(), kMaxTzifBytes + 1);
  const auto size = file.gcount();
  if (size <= 0 || size > kMaxTzifBytes) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(size));
  const auto footer = tzif_footer(bytes);
  if (!footer) return std::nullopt;
  return parse_posix_tz(*footer);
}

// The rule that holds after the zone's last listed transition; read once per zone.
const PosixTz* footer_rule(const date::time_zone& zone) {
  static std::mutex mutex;
  static std::map<std::string, std::optional<PosixTz>, std::less<>> rules;
  std::lock_guard lock{mutex};
  auto it = rules.find(zone.name());
  if (it == rules.end()) it = rules.emplace(zone.name(), read_footer_rule(zone.name())).first;
  return it->second ? &*it->second : nullptr;
}

// The start of the zone's last listed interval, after which the footer rule applies; nothing when
// the zone has no such rule.
struct FinalRule {
  const PosixTz* rule = nullptr;
  std::int64_t since = 0;
};
FinalRule final_rule(const date::time_zone& zone) {
  const PosixTz* rule = footer_rule(zone);
  if (rule == nullptr) return {};
  const date::sys_info last = zone.get_info(date::sys_seconds{std::chrono::seconds{kFarInstantSeconds}});
  return {rule, last.begin.time_since_epoch().count()};
}

std::int32_t offset_at(const date::time_zone& zone, const FinalRule& final, std::int64_t unix_seconds) {
  if (final.rule != nullptr && unix_seconds >= final.since) return posix_info(*final.rule, unix_seconds).offset_seconds;
  const date::sys_seconds instant{std::chrono::seconds{unix_seconds}};
  return static_cast<std::int32_t>(zone.get_info(instant).offset.count());
}

}  // namespace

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
  const FinalRule final = final_rule(zone);
  if (final.rule != nullptr && unix_seconds >= final.since) {
    const PosixLocalInfo info = posix_info(*final.rule, unix_seconds);
    return ZonedInstant{civil_from_seconds(unix_seconds + info.offset_seconds), info.offset_seconds,
                        std::string(info.abbreviation)};
  }
  const date::sys_seconds instant{std::chrono::seconds{unix_seconds}};
  const date::sys_info info = zone.get_info(instant);
  const auto offset = static_cast<std::int32_t>(info.offset.count());
  return ZonedInstant{civil_from_seconds(unix_seconds + offset), offset, info.abbrev};
}

ResolvedLocal from_zone(const date::time_zone& zone, const CivilDateTime& local) {
  const std::int64_t wall_seconds = seconds_from_civil(local);
  const FinalRule final = final_rule(zone);
  if (final.rule != nullptr && wall_seconds - kLocalSearchSeconds >= final.since) {
    // Past the listed transitions: a local time is valid for each offset around it that maps it
    // back onto itself (none in a gap, two in an overlap).
    const std::int32_t before = offset_at(zone, final, wall_seconds - kLocalSearchSeconds);
    const std::int32_t after = offset_at(zone, final, wall_seconds + kLocalSearchSeconds);
    std::optional<std::int64_t> earliest;
    int found = 0;
    const std::size_t distinct = before == after ? 1 : 2;
    const std::int32_t offsets[] = {before, after};
    for (std::size_t i = 0; i < distinct; ++i) {
      const std::int64_t candidate = wall_seconds - offsets[i];
      if (offset_at(zone, final, candidate) != offsets[i]) continue;
      ++found;
      if (!earliest || candidate < *earliest) earliest = candidate;
    }
    if (found == 0) {
      // In a gap: the instant wall - after still has the offset before it, wall - before the one
      // after it; the gap ends at the first instant between them that has the later offset.
      std::int64_t low = wall_seconds - after;
      std::int64_t high = wall_seconds - before;
      while (high - low > 1) {
        const std::int64_t middle = low + (high - low) / 2;
        (offset_at(zone, final, middle) == before ? low : high) = middle;
      }
      return {LocalResolution::nonexistent, high};
    }
    return {found == 2 ? LocalResolution::ambiguous : LocalResolution::unique, *earliest};
  }
  const date::local_seconds wall{std::chrono::seconds{wall_seconds}};
  const date::local_info info = zone.get_info(wall);
  switch (info.result) {
    case date::local_info::unique: return {LocalResolution::unique, wall_seconds - info.first.offset.count()};
    case date::local_info::ambiguous: return {LocalResolution::ambiguous, wall_seconds - info.first.offset.count()};
    default: return {LocalResolution::nonexistent, info.second.begin.time_since_epoch().count()};
  }
}

}  // namespace vuru::core::toolbox::detail
