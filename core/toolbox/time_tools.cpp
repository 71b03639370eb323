// The time-zone comparison tool and the timestamp converter.

#include <chrono>
#include <limits>

#include "core/toolbox/civil_time.hpp"
#include "core/toolbox/tool_helpers.hpp"
#include "core/toolbox/tool_support.hpp"
#include "core/toolbox/tools.hpp"
#include "core/toolbox/zones.hpp"

namespace vuru::core::toolbox {
namespace {

using detail::fail;

// Used when the "timezone" option is absent or not a JSON string. A string that names no known
// zone is not replaced by it; the zone lookup then fails the call.
constexpr std::string_view kDefaultZone = "Asia/Shanghai";
constexpr std::array<std::string_view, 4> kComparisonZones = {"Asia/Shanghai", "Asia/Tokyo", "Europe/London",
                                                               "America/New_York"};

// The nanoseconds always count forward from the floored second, also before 1970: half a second
// before the epoch is {-1, 500000000}, not {0, -500000000}.
struct Instant {
  std::int64_t seconds = 0;       // floor
  std::uint32_t nanoseconds = 0;  // 0..999,999,999
};

Instant now_instant() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  std::int64_t seconds = ns / 1'000'000'000;
  std::int64_t rest = ns % 1'000'000'000;
  // C++ division truncates toward zero, so a time before the epoch leaves a negative remainder.
  // One nanosecond before it gives seconds 0 and rest -1, which becomes seconds -1 and rest
  // 999,999,999. The comma keeps both adjustments under the one condition.
  if (rest < 0) rest += 1'000'000'000, --seconds;
  return {seconds, static_cast<std::uint32_t>(rest)};
}

// Reads exactly `count` ASCII digits and accepts no sign or space. On failure `out` may be
// untouched or hold a partial number, so callers must use it only after a true result.
bool digits(std::string_view s, std::size_t at, std::size_t count, unsigned& out) {
  if (at + count > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + static_cast<unsigned>(s[i] - '0');
  }
  return true;
}

// One of "YYYY-MM-DDTHH:MM:SS", "YYYY-MM-DDTHH:MM", "YYYY-MM-DD HH:MM:SS" (two-digit fields).
std::optional<detail::CivilDateTime> parse_wall(std::string_view s) {
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The order matters: the length test comes before the first direct index, so a short text is
  // rejected instead of read past its end. Positions 0 to 15 exist from there on.
  if (!digits(s, 0, 4, year) || s.size() < 16 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day) || !digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute))
    return std::nullopt;
  // The form without seconds needs the "T", so "2024-01-02 10:30" is rejected. The length must
  // match exactly, which also refuses a trailing zone suffix or fraction.
  if (s[10] == 'T' && s.size() == 16) {
    second = 0;
  } else if ((s[10] == 'T' || s[10] == ' ') && s.size() == 19 && s[16] == ':' && digits(s, 17, 2, second)) {
  } else {
    return std::nullopt;
  }
  // The month is tested first, so days_in_month is only asked about months 1 to 12. A leap second
  // written as 60 is refused.
  if (month < 1 || month > 12 || day < 1 || day > detail::days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 59)
    return std::nullopt;
  return detail::CivilDateTime{year, month, day, hour, minute, second};
}

// Reads the clock itself, so the text is relative to the moment of this call. The difference is
// taken in 128 bits because nanoseconds in 64 bits would overflow after about 292 years.
std::string relative_text(std::int64_t instant_seconds, std::uint32_t instant_nanos) {
  const Instant now = now_instant();
  // Whole seconds of (instant - now), truncated toward zero.
  const __int128 diff_ns = (static_cast<__int128>(instant_seconds) - now.seconds) * 1'000'000'000 +
                           (static_cast<__int128>(instant_nanos) - now.nanoseconds);
  const __int128 d = diff_ns / 1'000'000'000;
  const __int128 n = d < 0 ? -d : d;
  std::string number;
  std::string_view unit;
  const auto text = [](__int128 v) { return std::to_string(static_cast<long long>(v)); };
  // Each unit is rounded down: 7,199 seconds ahead reads as 1 hour, 7,200 as 2.
  if (n <= 59) number = text(n), unit = "秒";
  else if (n <= 3599) number = text(n / 60), unit = "分钟";
  else if (n <= 86399) number = text(n / 3600), unit = "小时";
  else number = text(n / 86400), unit = "天";
  // The sign comes from the truncated seconds, so an instant less than one second in the past has
  // d = 0 and takes the future suffix.
  return number + " " + std::string(unit) + (d < 0 ? "前" : "后");
}

// Both conversion directions end here, with milliseconds as the common input, so they report the
// same fields.
CoreResult<ToolOutput> timestamp_result(const date::time_zone& zone, std::string_view zone_name, std::int64_t millis) {
  std::int64_t seconds = millis / 1000;
  std::int64_t rest = millis % 1000;
  // Floors toward the earlier second: -1 ms becomes second -1 with 999 ms, which keeps the
  // nanoseconds below non-negative.
  if (rest < 0) rest += 1000, --seconds;
  // Must stay ahead of the calendar conversions and of the RFC 3339 text, whose optional result is
  // dereferenced without a test.
  if (!detail::in_supported_range(seconds)) return fail("时间戳对应日期超出支持范围");
  const auto nanos = static_cast<std::uint32_t>(rest * 1'000'000);
  const std::string utc = detail::format_wall(detail::civil_from_seconds(seconds)) + " UTC";
  const auto zoned = detail::to_zone(zone, seconds);
  const std::string local = detail::format_wall(zoned.local) + " " + detail::format_offset(zoned.offset_seconds);
  const std::string iso = *detail::format_utc_rfc3339(seconds, nanos, detail::FractionDigits::auto_);
  // Undoes the split exactly: -1 * 1000 + 999 gives back -1.
  const std::int64_t unix_millis = seconds * 1000 + rest;
  std::string output = "Unix 秒级：" + std::to_string(seconds) + "\nUnix 毫秒级：" + std::to_string(unix_millis) +
                       "\nUTC：" + utc + "\n" + std::string(zone_name) + "：" + local + "\nISO 8601：" + iso;
  boost::json::object data;
  data["unix_seconds"] = seconds;
  data["unix_milliseconds"] = unix_millis;
  data["utc"] = utc;
  data["local"] = local;
  data["timezone"] = zone_name;
  data["iso8601"] = iso;
  data["relative"] = relative_text(seconds, nanos);
  return detail::make_output(std::move(output), std::move(data));
}

}  // namespace

// The text is not trimmed here and parse_wall wants an exact length, so callers trim first.
CoreResult<std::int64_t> parse_local_datetime(std::string_view text, const date::time_zone& zone) {
  const auto wall = parse_wall(text);
  if (!wall) return fail("日期时间格式无效");
  const auto resolved = detail::from_zone(zone, *wall);
  // A gap has no matching instant, such as 02:30 on a night when clocks jump from 02:00 to 03:00.
  // Only this case is refused; a time that occurs twice still yields a result.
  if (resolved.kind == detail::LocalResolution::nonexistent) return fail("该本地时间处于夏令时跳变区间，无法唯一解释");
  return resolved.unix_seconds;
}

// Tolerates incomplete items: a missing or non-string member leaves its column empty, and a
// missing or non-boolean "working_time" counts as false. The number of tabs stays the same either
// way.
std::string timezone_item_line(const boost::json::value& item) {
  const auto text = [&](std::string_view key) -> std::string {
    const auto* object = item.if_object();
    const auto* v = object ? object->if_contains(key) : nullptr;
    return v && v->is_string() ? std::string(v->get_string()) : std::string();
  };
  const auto* object = item.if_object();
  const auto* working = object ? object->if_contains("working_time") : nullptr;
  const bool is_working = working && working->is_bool() && working->get_bool();
  return text("timezone") + "\t" + text("time") + "\tUTC" + text("offset") + "\t" + (is_working ? "工作时间" : "非工作时间");
}

// The base zone only gives meaning to the typed wall time. With an empty input the current instant
// is used, and the base zone is merely validated and reported back.
CoreResult<ToolOutput> convert_timezone(const ToolboxExecuteRequest& request) {
  const std::string base_name = detail::option_text(request.options, "timezone", kDefaultZone);
  const auto* base = detail::find_zone(base_name);
  if (base == nullptr) return fail("基准 IANA 时区无效");

  Instant instant;
  if (const std::string_view input = detail::trim(request.input); input.empty()) {
    instant = now_instant();
  } else {
    VURU_TRY(seconds, parse_local_datetime(input, *base));
    instant = {seconds, 0};
  }

  std::vector<std::string> names;
  if (const std::string_view zones = detail::trim(request.secondary); zones.empty()) {
    names.assign(kComparisonZones.begin(), kComparisonZones.end());
  } else {
    // Trimming each line also removes the carriage return of CRLF text. Blank lines are skipped,
    // while duplicates and the given order are kept.
    for (auto line : detail::split_lines(zones))
      if (const auto name = detail::trim(line); !name.empty()) names.emplace_back(name);
  }

  boost::json::array items;
  std::string output;
  for (const auto& name : names) {
    const auto* zone = detail::find_zone(name);
    // One unknown name fails the whole call, and the lines already built are discarded.
    if (zone == nullptr) return fail("无效 IANA 时区：" + name);
    const auto zoned = detail::to_zone(*zone, instant.seconds);
    boost::json::object item;
    item["abbreviation"] = zoned.abbreviation;
    item["offset"] = detail::format_offset(zoned.offset_seconds);
    item["time"] = detail::format_wall(zoned.local);
    item["timezone"] = name;
    // Judged by the hour alone, so 09:00 to 17:59 local time counts and 18:00 does not; weekends
    // are not treated differently.
    item["working_time"] = zoned.local.hour >= 9 && zoned.local.hour <= 17;
    if (!output.empty()) output += '\n';
    // The line has to be built before the item is moved into the array, since it reads the item's
    // members.
    output += timezone_item_line(item);
    items.push_back(std::move(item));
  }
  boost::json::object data;
  data["base_utc"] = *detail::format_utc_rfc3339(instant.seconds, instant.nanoseconds, detail::FractionDigits::auto_);
  data["base_timezone"] = base_name;
  data["items"] = std::move(items);
  return detail::make_output(std::move(output), std::move(data));
}

// The date is read from `secondary`, the timestamp from `input`. Any operation other than
// "date_to_timestamp" is handled as a timestamp.
CoreResult<ToolOutput> convert_timestamp(std::string_view operation, const ToolboxExecuteRequest& request) {
  const std::string zone_name = detail::option_text(request.options, "timezone", kDefaultZone);
  const auto* zone = detail::find_zone(zone_name);
  if (zone == nullptr) return fail("IANA 时区名称无效");

  if (operation == "date_to_timestamp") {
    VURU_TRY(seconds, parse_local_datetime(detail::trim(request.secondary), *zone));
    // Parsed years have four digits, so the product stays far below the 64-bit limit.
    return timestamp_result(*zone, zone_name, seconds * 1000);
  }

  const std::string_view text = detail::trim(request.input);
  if (text.empty() || text.find_first_not_of("0123456789-") != std::string_view::npos)
    return fail("时间戳只能包含数字和可选负号");
  std::int64_t value = 0;
  {
    const bool negative = text.front() == '-';
    const std::string_view body = negative ? text.substr(1) : text;
    // Catches what the character filter lets through: a lone "-" and a minus sign after the first
    // position, as in "1-2".
    if (body.empty() || body.find('-') != std::string_view::npos) return fail("时间戳超出支持范围");
    __int128 acc = 0;
    for (char c : body) {
      acc = acc * 10 + (c - '0');
      // The bound is one above the 64-bit maximum so that the magnitude of the minimum,
      // 9223372036854775808, survives until the sign is applied. Stopping here also keeps a long
      // digit string from overflowing the accumulator.
      if (acc > static_cast<__int128>(std::numeric_limits<std::int64_t>::max()) + 1) return fail("时间戳超出支持范围");
    }
    if (negative) acc = -acc;
    // Rejects 9223372036854775808 without a minus sign, which the loop accepted.
    if (acc > std::numeric_limits<std::int64_t>::max() || acc < std::numeric_limits<std::int64_t>::min())
      return fail("时间戳超出支持范围");
    value = static_cast<std::int64_t>(acc);
  }
  const std::string unit = detail::option_text(request.options, "timestamp_unit", "auto");
  if (unit != "auto" && unit != "seconds" && unit != "milliseconds") return fail("时间戳单位无效");
  bool is_seconds = unit == "seconds";
  if (unit == "auto") {
    // Counts the digits without the sign, leading zeros included: "-1700000000" has 10 and is read
    // as seconds. Counts of 11 to 13 are read as milliseconds.
    const std::size_t count = text.size() - (text.find_first_not_of('-') == std::string_view::npos ? text.size() : text.find_first_not_of('-'));
    if (count >= 14) return fail("无法识别时间戳单位，请使用 10 位秒级或 13 位毫秒级时间戳");
    is_seconds = count <= 10;
  }
  std::int64_t millis = value;
  // Overflow can only arise with the explicit "seconds" unit, because automatic detection passes
  // at most 10 digits.
  if (is_seconds && __builtin_mul_overflow(value, std::int64_t{1000}, &millis)) return fail("秒级时间戳超出范围");
  return timestamp_result(*zone, zone_name, millis);
}

}  // namespace vuru::core::toolbox
