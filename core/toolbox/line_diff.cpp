/*
 * Turns both texts into sequences of line numbers, lets Differ write a flat script with one letter
 * per output line, and replays that script with one cursor per side. Differ works by recursion:
 * run trims the matching ends, split_point finds a place to divide the rest, and both halves
 * append to the same script in order. The work counter and the stamps are shared by the whole
 * recursion, so an expensive region leaves less budget for those after it. The resulting lines are
 * views, so both input texts must outlive them.
 */
#include "core/toolbox/line_diff.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace vuru::core::toolbox::detail {
namespace {

// An empty text gives no lines, and a final '\n' opens no extra one: "a\nb" gives "a\n" and "b",
// while "a\n" gives one line. Since terminators are kept, "b" and "b\n" count as different lines.
std::vector<std::string_view> split_keeping_terminators(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

class Differ {
 public:
  // The numbers in a and b index the stamps, so each must be below distinct_lines.
  Differ(const std::vector<int>& a, const std::vector<int>& b, std::size_t distinct_lines, std::size_t budget)
      : a_(a), b_(b), budget_(budget), stamp_(distinct_lines, 0) {}

  // Appends the changes of a[a0, a1) against b[b0, b1) to ops as 'k' (kept), 'r', 'a'.
  void run(std::ptrdiff_t a0, std::ptrdiff_t a1, std::ptrdiff_t b0, std::ptrdiff_t b1, std::vector<char>& ops) {
    // Common prefix and suffix need no search.
    while (a0 < a1 && b0 < b1 && a_[a0] == b_[b0]) ++a0, ++b0, ops.push_back('k');
    std::size_t suffix = 0;
    while (a0 < a1 && b0 < b1 && a_[a1 - 1] == b_[b1 - 1]) --a1, --b1, ++suffix;
    std::ptrdiff_t x = 0, y = 0;
    // If trimming has emptied one side, the search is skipped and one of the two counts below is
    // zero, so only the other side's lines are written.
    if (a0 < a1 && b0 < b1 && split_point(a0, a1, b0, b1, x, y)) {
      run(a0, x, b0, y, ops);
      run(x, a1, y, b1, ops);
    } else {
      // No common line at all, or the budget is spent: everything goes, everything comes.
      ops.insert(ops.end(), static_cast<std::size_t>(a1 - a0), 'r');
      ops.insert(ops.end(), static_cast<std::size_t>(b1 - b0), 'a');
    }
    // The suffix was matched first but belongs after the middle, so its letters wait until both
    // halves are written.
    ops.insert(ops.end(), suffix, 'k');
  }

 private:
  // Myers' bisection: runs the furthest-reaching paths from both corners until they overlap and
  // gives the forward path's point there, through which a shortest script passes. False when the
  // two sequences share no line or the budget is spent.
  bool split_point(std::ptrdiff_t a0, std::ptrdiff_t a1, std::ptrdiff_t b0, std::ptrdiff_t b1, std::ptrdiff_t& out_x,
                   std::ptrdiff_t& out_y) {
    // work_ is never reset: once it passes the budget, each region still open is given up here,
    // before even the scan for a common line.
    if (work_ > budget_ || !share_a_line(a0, a1, b0, b1)) return false;
    const std::ptrdiff_t n = a1 - a0, m = b1 - b0;
    const std::ptrdiff_t max_d = (n + m + 1) / 2;
    const std::ptrdiff_t v_offset = max_d;
    // Slot v_offset + k holds the furthest x on diagonal k = x - y, or -1 while unreached. With n
    // = 3 and m = 2, max_d is 3 and d stops at 2, so diagonals -2 to 2 use slots 1 to 5 of 8.
    const std::ptrdiff_t v_length = 2 * max_d + 2;
    std::vector<std::ptrdiff_t> v1(static_cast<std::size_t>(v_length), -1);
    std::vector<std::ptrdiff_t> v2(static_cast<std::size_t>(v_length), -1);
    // At d = 0 the only diagonal is 0, which takes its x from slot k + 1; this seed makes both
    // walks begin at x = 0, y = 0.
    v1[static_cast<std::size_t>(v_offset + 1)] = 0;
    v2[static_cast<std::size_t>(v_offset + 1)] = 0;
    const std::ptrdiff_t delta = n - m;
    // A script's length has the parity of delta, so an odd delta lets the walks first meet after a
    // forward step and an even one after a backward step. Only that loop tests for overlap.
    const bool front = (delta % 2) != 0;
    std::ptrdiff_t k1start = 0, k1end = 0, k2start = 0, k2end = 0;
    const auto at = [](std::vector<std::ptrdiff_t>& v, std::ptrdiff_t i) -> std::ptrdiff_t& {
      return v[static_cast<std::size_t>(i)];
    };
    for (std::ptrdiff_t d = 0; d < max_d; ++d) {
      for (std::ptrdiff_t k1 = -d + k1start; k1 <= d - k1end; k1 += 2) {
        const std::ptrdiff_t k1_offset = v_offset + k1;
        // Diagonal k is entered from the neighbour that got further: from k + 1 x stays and y
        // grows (a line added), from k - 1 x grows (a line removed). At k = -d and k = d only the
        // inner neighbour is usable.
        std::ptrdiff_t x1 = (k1 == -d || (k1 != d && at(v1, k1_offset - 1) < at(v1, k1_offset + 1)))
                                ? at(v1, k1_offset + 1)
                                : at(v1, k1_offset - 1) + 1;
        std::ptrdiff_t y1 = x1 - k1;
        while (x1 < n && y1 < m && a_[a0 + x1] == b_[b0 + y1]) ++x1, ++y1, ++work_;
        at(v1, k1_offset) = x1;
        if (++work_ > budget_) return false;
        // Past an edge of the grid this diagonal leads nowhere, so later rounds start or stop
        // further in.
        if (x1 > n) {
          k1end += 2;
        } else if (y1 > m) {
          k1start += 2;
        } else if (front) {
          // The backward walk counts from the ends, so forward diagonal k1 is its diagonal delta -
          // k1. The paths overlap once the two x distances add up to at least n.
          const std::ptrdiff_t k2_offset = v_offset + delta - k1;
          if (k2_offset >= 0 && k2_offset < v_length && at(v2, k2_offset) != -1 && x1 >= n - at(v2, k2_offset)) {
            out_x = a0 + x1;
            out_y = b0 + y1;
            return true;
          }
        }
      }
      for (std::ptrdiff_t k2 = -d + k2start; k2 <= d - k2end; k2 += 2) {
        const std::ptrdiff_t k2_offset = v_offset + k2;
        std::ptrdiff_t x2 = (k2 == -d || (k2 != d && at(v2, k2_offset - 1) < at(v2, k2_offset + 1)))
                                ? at(v2, k2_offset + 1)
                                : at(v2, k2_offset - 1) + 1;
        std::ptrdiff_t y2 = x2 - k2;
        while (x2 < n && y2 < m && a_[a1 - x2 - 1] == b_[b1 - y2 - 1]) ++x2, ++y2, ++work_;
        at(v2, k2_offset) = x2;
        if (++work_ > budget_) return false;
        if (x2 > n) {
          k2end += 2;
        } else if (y2 > m) {
          k2start += 2;
        } else if (!front) {
          const std::ptrdiff_t k1_offset = v_offset + delta - k2;
          if (k1_offset >= 0 && k1_offset < v_length && at(v1, k1_offset) != -1) {
            const std::ptrdiff_t x1 = at(v1, k1_offset);
            // Only x is stored, so y comes back from the diagonal: k1_offset - v_offset is k1, and
            // y is x1 - k1.
            const std::ptrdiff_t y1 = v_offset + x1 - k1_offset;
            if (x1 >= n - x2) {
              out_x = a0 + x1;
              out_y = b0 + y1;
              return true;
            }
          }
        }
      }
    }
    return false;
  }

  // Whether the two ranges have any line in common; without one the search would run to the end.
  bool share_a_line(std::ptrdiff_t a0, std::ptrdiff_t a1, std::ptrdiff_t b0, std::ptrdiff_t b1) {
    // A new generation makes older stamps stale without clearing the table. Counting starts at 1,
    // so the initial 0 matches nothing.
    ++generation_;
    for (std::ptrdiff_t j = b0; j < b1; ++j) stamp_[static_cast<std::size_t>(b_[j])] = generation_;
    work_ += static_cast<std::size_t>((a1 - a0) + (b1 - b0));
    for (std::ptrdiff_t i = a0; i < a1; ++i)
      if (stamp_[static_cast<std::size_t>(a_[i])] == generation_) return true;
    return false;
  }

  const std::vector<int>& a_;
  const std::vector<int>& b_;
  std::size_t budget_;
  std::size_t work_ = 0;
  std::vector<std::uint32_t> stamp_;  // per distinct line: the generation that last saw it in b
  std::uint32_t generation_ = 0;
};

}  // namespace

std::vector<DiffLine> diff_lines(std::string_view before, std::string_view after, std::size_t work_budget) {
  const auto a_lines = split_keeping_terminators(before);
  const auto b_lines = split_keeping_terminators(after);
  // Lines become small integers so the search compares numbers, not texts.
  std::unordered_map<std::string_view, int> ids;
  ids.reserve(a_lines.size() + b_lines.size());
  std::vector<int> a, b;
  a.reserve(a_lines.size());
  b.reserve(b_lines.size());
  // A repeated line keeps its first number, so "x\n", "y\n", "x\n" become 0, 1, 0. The second loop
  // uses the same map, which makes numbers comparable across the texts.
  for (auto line : a_lines) a.push_back(ids.emplace(line, static_cast<int>(ids.size())).first->second);
  for (auto line : b_lines) b.push_back(ids.emplace(line, static_cast<int>(ids.size())).first->second);

  std::vector<char> ops;
  ops.reserve(a.size() + b.size());
  Differ differ(a, b, ids.size(), work_budget);
  differ.run(0, static_cast<std::ptrdiff_t>(a.size()), 0, static_cast<std::ptrdiff_t>(b.size()), ops);

  std::vector<DiffLine> lines;
  lines.reserve(ops.size());
  std::size_t ai = 0, bi = 0;
  for (std::size_t i = 0; i < ops.size();) {
    if (ops[i] == 'k') {
      lines.push_back({LineChange::kept, a_lines[ai++]});
      ++bi;
      ++i;
      continue;
    }
    // A run of changes: its removals first, then its additions.
    std::size_t j = i, removed = 0, added = 0;
    // The halves of the recursion can interleave changes: "rara" becomes two removals, then two
    // additions. Each side's own order is kept because its cursor only moves forward.
    for (; j < ops.size() && ops[j] != 'k'; ++j) (ops[j] == 'r' ? removed : added)++;
    for (std::size_t r = 0; r < removed; ++r) lines.push_back({LineChange::removed, a_lines[ai++]});
    for (std::size_t s = 0; s < added; ++s) lines.push_back({LineChange::added, b_lines[bi++]});
    i = j;
  }
  return lines;
}

}  // namespace vuru::core::toolbox::detail
