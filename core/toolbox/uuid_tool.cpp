// The UUID tool: batches of version 4 or version 7 UUIDs as lines, a JSON array or an SQL list.

#include <algorithm>

#include "core/common/uuid.hpp"
#include "core/common/random_unavailable.hpp"
#include "core/common/uuid_v7.hpp"
#include "core/toolbox/tool_support.hpp"
#include "core/toolbox/tools.hpp"

namespace vuru::core::toolbox {
namespace {

// Makes a batch of UUIDs and lays it out as text. One loop draws the identifiers and keeps each
// twice, in a JSON array for the data and as a string for the SQL or line layout, so both hold the
// same values in the same order.
constexpr std::uint64_t kMaxUuids = 1000;

}  // namespace

CoreResult<ToolOutput> generate_uuids(const ToolboxExecuteRequest& request, MonotonicUuidV7& v7_ids) {
  // A count out of range is clamped, not refused: absent or 0 gives 1, and 5000 gives 1000.
  const std::uint64_t count = std::clamp<std::uint64_t>(detail::option_whole(request.options, "count").value_or(1), 1, kMaxUuids);
  const std::string variant = detail::option_text(request.options, "variant", "v4");
  const std::string format = detail::option_text(request.options, "output_format", "lower");

  boost::json::array values;
  std::vector<std::string> texts;
  for (std::uint64_t i = 0; i < count; ++i) {
    // Any variant other than "v7" yields version 4.
    std::optional<Uuid> id = variant == "v7" ? v7_ids.next() : Uuid::v4();
    // One failed draw discards the whole batch.
    if (!id) return detail::fail(random_unavailable_message<"无法生成 UUID">);
    std::string text = id->to_string();
    if (format == "upper") text = ascii_upper(text);
    values.emplace_back(text);
    texts.push_back(std::move(text));
  }
  std::string output;
  if (format == "json") {
    output = detail::pretty_json(values);
  } else if (format == "sql") {
    output = "(";
    for (std::size_t i = 0; i < texts.size(); ++i) output += (i ? ", '" : "'") + texts[i] + "'";
    output += ")";
  } else {
    // "lower", "upper" and unknown formats end up here, one UUID per line.
    for (std::size_t i = 0; i < texts.size(); ++i) output += (i ? "\n" : "") + texts[i];
  }
  boost::json::object data;
  data["count"] = count;
  data["values"] = std::move(values);
  data["variant"] = variant;
  return detail::make_output(std::move(output), std::move(data));
}

}  // namespace vuru::core::toolbox
