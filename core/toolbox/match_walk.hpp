#pragma once
// The walk of a global regular-expression search over a text (private to this folder), shared by
// the regex tester and the text extractor.

#include <re2/re2.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "core/toolbox/tool_support.hpp"

namespace vuru::core::toolbox::detail {

// Calls `on_match()` with `spans` (one per group, the whole match first) filled for each match of
// `re` in `text`, left to right: after an empty match the search moves one character on, and an
// empty match right where the previous match ended is skipped. Stops when `on_match` returns false.
template <class OnMatch>
void for_each_match(const RE2& re, std::string_view text, std::span<re2::StringPiece> spans, OnMatch&& on_match) {
  std::size_t position = 0;
  std::optional<std::size_t> last_end;
  while (position <= text.size()) {
    if (!re.Match(text, position, text.size(), RE2::UNANCHORED, spans.data(), static_cast<int>(spans.size()))) break;
    const auto start = static_cast<std::size_t>(spans[0].data() - text.data());
    const std::size_t end = start + spans[0].size();
    if (start == end && last_end && *last_end == end) {
      if (position >= text.size()) break;
      position += utf8_shape_at(text, position).length;
      continue;
    }
    if (!on_match()) break;
    last_end = end;
    if (start == end) {
      if (end >= text.size()) break;
      position = end + utf8_shape_at(text, end).length;
    } else {
      position = end;
    }
  }
}

}  // namespace vuru::core::toolbox::detail
