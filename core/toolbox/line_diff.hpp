#pragma once
// A line diff: Myers' O(ND) shortest edit script in linear space (the middle-snake bisection),
// under a work budget. A region whose search would exceed the budget is reported as all its before
// lines removed and all its after lines added: still a correct edit script, only not the shortest,
// so that megabytes of unrelated lines cannot hold a command for minutes.

#include <cstddef>
#include <string_view>
#include <vector>

namespace vuru::core::toolbox::detail {

enum class LineChange { kept, removed, added };

struct DiffLine {
  LineChange change;
  std::string_view text;  // the line with its terminator, a view into the input
};

// Lines end after each '\n' (a '\r' before it stays part of the line); a last line without a
// terminator counts too. Within a run of changes between kept lines, removals come first.
std::vector<DiffLine> diff_lines(std::string_view before, std::string_view after, std::size_t work_budget);

// Each unit is one step of the search (well under a second of work in all); enough for a minimal
// script of texts with thousands of scattered changes.
inline constexpr std::size_t kDiffWorkBudget = 50'000'000;

}  // namespace vuru::core::toolbox::detail
