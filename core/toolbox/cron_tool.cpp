// The cron tool: checks an expression and lists its next ten run times in a zone.

#include <chrono>

#include "core/toolbox/cron_schedule.hpp"
#include "core/toolbox/tool_support.hpp"
#include "core/toolbox/tools.hpp"
#include "core/toolbox/zones.hpp"

namespace vuru::core::toolbox {
namespace {

using detail::fail;

constexpr std::size_t kRunTimes = 10;
// Local times that repeat an earlier run are skipped; this bounds the search should a schedule keep
// landing on them.
constexpr std::size_t kMaxCandidates = 1000;

}  // namespace

CoreResult<ToolOutput> parse_cron(const ToolboxExecuteRequest& request) {
  const std::string cron_type = detail::option_text(request.options, "cron_type", "linux");
  const std::string zone_name = detail::option_text(request.options, "timezone", "Asia/Shanghai");
  const auto* zone = detail::find_zone(zone_name);
  if (zone == nullptr) return fail("Cron 时区无效");
  const std::string_view expression = detail::trim(request.input);
  if (expression.empty()) return fail("请输入 Cron 表达式");

  const std::size_t field_count = detail::split_fields(expression).size();
  std::string normalized;
  auto numbering = detail::WeekdayNumbering::quartz;
  if (cron_type == "linux") {
    if (field_count != 5) return fail("Linux Crontab 必须包含 5 个字段");
    // A seconds field in front and a year field behind; the weekday keeps its crontab numbering
    // (0 and 7 Sunday, 1 Monday), so "0 9 * * 1" still means Monday at 09:00.
    normalized = "0 " + std::string(expression) + " *";
    numbering = detail::WeekdayNumbering::crontab;
  } else {
    if (field_count != 6 && field_count != 7) return fail("Quartz Cron 必须包含 6 或 7 个字段");
    normalized = std::string(expression);
  }
  auto schedule = detail::CronSchedule::parse(normalized, numbering);
  if (!schedule) return fail("Cron 表达式无效：" + schedule.error().description);

  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::int64_t last = now;
  detail::CivilDateTime cursor = detail::to_zone(*zone, now).local;
  boost::json::array future;
  std::string output;
  for (std::size_t candidates = 0; future.size() < kRunTimes && candidates < kMaxCandidates; ++candidates) {
    const auto next = schedule->next_after(cursor);
    if (!next) break;
    cursor = *next;
    // A time the clocks skip runs where the gap ends, as cron does; a time in a repeated hour runs
    // once, at its first occurrence. Either may fall on a run already listed.
    const auto resolved = detail::from_zone(*zone, *next);
    if (resolved.unix_seconds <= last) continue;
    last = resolved.unix_seconds;
    const auto zoned = detail::to_zone(*zone, resolved.unix_seconds);
    std::string text = detail::format_wall(zoned.local) + " " + detail::format_offset(zoned.offset_seconds);
    if (!output.empty()) output += '\n';
    output += std::to_string(future.size() + 1) + ". " + text;
    future.emplace_back(std::move(text));
  }

  boost::json::object data;
  data["cron_type"] = cron_type;
  data["future"] = std::move(future);
  data["normalized"] = normalized;
  data["timezone"] = zone_name;
  return detail::make_output(std::move(output), std::move(data));
}

}  // namespace vuru::core::toolbox
