#pragma once
// The regex tester's pattern syntax, brought into RE2's own before RE2 compiles it. The tester
// takes what the RE2 family writes and RE2 itself lacks:
// - code-point escapes \uXXXX, \u{X...}, \UXXXXXXXX and \U{X...} (RE2 has \xXX and \x{X...});
// - the flag x (extended mode) in inline flag groups: (?x), (?x-i), (?x:...) and (?-x); from there
//   to the end of the enclosing group, white space (Unicode White_Space) and comments from "#" to
//   the end of the line are left out, except inside a bracketed class, in \Q...\E and where
//   escaped ("\ ", "\#");
// - the flag u, accepted and without effect: Unicode mode is always on;
// - Unicode-aware \d, \s and \w (regex_classes.hpp), and word boundaries \b and \B of the words of
//   \w: RE2's look at the bytes on either side and know ASCII words only, so a pattern that uses
//   them is rewritten for the marked layout of the text (match_walk.hpp), which puts every
//   character between two marks that tell whether it is a word character.
// Everything else is left as written, so that RE2 judges it. Each byte of the result remembers the
// span of the user's pattern it came from, so that RE2's errors can be shown against the pattern
// the user typed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/result.hpp"

namespace vuru::core::toolbox::detail {

// A piece of the user's pattern: `length` bytes from `offset`.
struct SourceSpan {
  std::size_t offset = 0;
  std::size_t length = 0;
};

// A pattern the rewrite refuses (a code-point escape RE2 would not see as such), with the span of
// the faulty escape and the reason, in the words of RE2's other errors.
struct PatternFault {
  SourceSpan span;
  std::string reason;
};

// How the rewritten pattern takes the text. Marked: each character of the text stands between a
// lead and a trail mark, and each character of the pattern ("a", ".", a class, an escape) becomes
// one that takes the lead mark, the character and the trail mark.
enum class TextLayout { plain, marked };

class Re2Pattern {
 public:
  const std::string& text() const noexcept { return text_; }
  // Whether the pattern holds \b or \B outside brackets.
  bool has_word_boundary() const noexcept { return has_word_boundary_; }
  void set_has_word_boundary() noexcept { has_word_boundary_ = true; }
  // Each place where `fragment` (a piece of text(), as RE2 quotes one in an error) occurs starting
  // where a piece of the user's pattern starts, in the order of text().
  struct Occurrence {
    SourceSpan source;      // the user's pattern from the first piece to the last one it touches
    std::size_t piece_end;  // the end in text() of the last piece it touches
  };
  std::vector<Occurrence> occurrences_of(std::string_view fragment) const;

  // Appends `rewritten`, made from source bytes [source_begin, source_end).
  void append(std::string_view rewritten, std::size_t source_begin, std::size_t source_end);

 private:
  std::string text_;
  // Per byte of text_: the source span of the piece it belongs to.
  std::vector<std::uint32_t> source_begin_;
  std::vector<std::uint32_t> source_end_;
  bool has_word_boundary_ = false;
};

// `pattern` in RE2's syntax, after `prefix` (RE2 syntax already; it maps to the pattern's start).
Result<Re2Pattern, PatternFault> to_re2_pattern(std::string_view pattern, std::string_view prefix = {},
                                                TextLayout layout = TextLayout::plain);

}  // namespace vuru::core::toolbox::detail
