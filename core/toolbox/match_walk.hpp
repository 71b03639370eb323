#pragma once
// The walk of a global regular-expression search over a text (private to this folder), shared by
// the regex tester and the text extractor.

#include <re2/re2.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/toolbox/tool_support.hpp"

namespace vuru::core::toolbox::detail {

// A text in the marked layout of regex_dialect.hpp: each character between its lead mark ("y" for
// a word character, a line feed for a line feed, 0x02 for any other) and its trail mark ("x", a
// line feed, 0x01). At the place between one character's trail mark and the next one's lead mark,
// RE2's ASCII \b and \B see whether the characters on either side are word characters, and its
// multi-line ^ and $ see line feeds. A byte that starts no character stands alone.
class MarkedText {
 public:
  explicit MarkedText(std::string_view text);

  std::string_view text() const noexcept { return marked_; }
  std::size_t characters() const noexcept { return starts_.size() - 1; }
  // The marked offset of the place before character `k` (the end for k == characters()).
  std::size_t marked_offset(std::size_t k) const noexcept { return starts_[k] + 2 * k; }
  std::size_t original_offset(std::size_t k) const noexcept { return starts_[k]; }
  // The index of the place at marked offset `at`; none for an offset among a character's bytes.
  std::optional<std::size_t> place_at(std::size_t at) const;
  // The first place at or after marked offset `at` (characters() + 1 when none is left).
  std::size_t place_from(std::size_t at) const;

 private:
  std::string marked_;
  std::vector<std::uint32_t> starts_;  // the original offset of each character, then the text's size
};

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

// The same walk for `re` rewritten for the marked layout, over `text` laid out in `marked`; the
// spans point into `text`. A match RE2 finds at no place (among a character's marks) is passed
// over, and the search goes on from the next place.
template <class OnMatch>
void for_each_match(const RE2& re, const MarkedText& marked, std::string_view text, std::span<re2::StringPiece> spans,
                    OnMatch&& on_match) {
  const std::string_view laid_out = marked.text();
  std::vector<re2::StringPiece> found(spans.size());
  // The original span of a marked one, which starts and ends at places when the match does.
  const auto original = [&](const re2::StringPiece& piece) -> std::optional<re2::StringPiece> {
    if (piece.data() == nullptr) return re2::StringPiece();
    const auto begin = marked.place_at(static_cast<std::size_t>(piece.data() - laid_out.data()));
    const auto end = marked.place_at(static_cast<std::size_t>(piece.data() - laid_out.data()) + piece.size());
    if (!begin || !end) return std::nullopt;
    const std::size_t from = marked.original_offset(*begin);
    return re2::StringPiece(text.data() + from, marked.original_offset(*end) - from);
  };
  std::size_t place = 0;
  std::optional<std::size_t> last_end;
  while (place <= marked.characters()) {
    if (!re.Match(laid_out, marked.marked_offset(place), laid_out.size(), RE2::UNANCHORED, found.data(),
                  static_cast<int>(found.size())))
      break;
    const auto start_offset = static_cast<std::size_t>(found[0].data() - laid_out.data());
    const auto start = marked.place_at(start_offset);
    const auto end = marked.place_at(start_offset + found[0].size());
    if (!start || !end) {
      place = marked.place_from(start_offset + 1);
      continue;
    }
    bool is_whole = true;
    for (std::size_t g = 0; g < found.size() && is_whole; ++g) {
      const auto piece = original(found[g]);
      if (piece) spans[g] = *piece;
      is_whole = piece.has_value();
    }
    if (!is_whole) {
      place = marked.place_from(start_offset + 1);
      continue;
    }
    if (*start == *end && last_end && *last_end == *end) {
      if (place >= marked.characters()) break;
      ++place;
      continue;
    }
    if (!on_match()) break;
    last_end = *end;
    if (*start == *end) {
      if (*end >= marked.characters()) break;
      place = *end + 1;
    } else {
      place = *end;
    }
  }
}

}  // namespace vuru::core::toolbox::detail
