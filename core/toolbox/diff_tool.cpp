// The diff tool: compares two texts (or two JSON documents in their canonical form) line by line.

#include <algorithm>

#include "core/json/json.hpp"
#include "core/toolbox/line_diff.hpp"
#include "core/toolbox/tool_support.hpp"
#include "core/toolbox/tools.hpp"

namespace vuru::core::toolbox {

// Chooses which two texts to compare, runs the line diff and flattens the result into one marked
// string plus counters. In "json" mode both sides are parsed and printed again first, so key
// spacing and indentation in the inputs do not show up as changes, and a parse failure on either
// side ends the call. For other modes the request's texts are compared as they stand.
CoreResult<ToolOutput> diff_text(const ToolboxExecuteRequest& request) {
  const std::string mode = detail::option_text(request.options, "diff_mode", "text");
  // Declared outside the branch because before and after are only views, and diff_lines reads them
  // after the branch ends.
  std::string before_json, after_json;
  std::string_view before = request.input, after = request.secondary;
  if (mode == "json") {
    auto b = json::parse_value(request.input);
    if (!b) return detail::fail("Before JSON 无效：" + b.error().text());
    auto a = json::parse_value(request.secondary);
    if (!a) return detail::fail("After JSON 无效：" + a.error().text());
    before_json = detail::pretty_json(*b);
    after_json = detail::pretty_json(*a);
    before = before_json;
    after = after_json;
  }

  const auto lines = detail::diff_lines(before, after, detail::kDiffWorkBudget);
  std::string output;
  std::size_t additions = 0, deletions = 0, unchanged = 0;
  for (const auto& line : lines) {
    switch (line.change) {
      case detail::LineChange::kept: output += ' '; ++unchanged; break;
      case detail::LineChange::removed: output += '-'; ++deletions; break;
      case detail::LineChange::added: output += '+'; ++additions; break;
    }
    // No line break is added here, so breaks in the output come only from line.text.
    output += line.text;
  }
  boost::json::object data;
  data["additions"] = additions;
  data["deletions"] = deletions;
  data["mode"] = mode;
  // An overlap figure, not a separate class: 3 additions and 5 deletions report modified 3, with
  // both counts left whole.
  data["modified"] = std::min(additions, deletions);
  data["unchanged"] = unchanged;
  return detail::make_output(std::move(output), std::move(data));
}

}  // namespace vuru::core::toolbox
