#pragma once
// RE2's refusal of a rewritten pattern (regex_dialect.hpp), told against the pattern the user
// typed. RE2 names no position: it quotes a piece of what it was given, which may be a piece of the
// rewrite, and the same text may occur earlier where it is valid ("(?i" of "(?i)a(?i"). The fault
// is where RE2 stopped, so it is the first occurrence whose prefix of the rewrite, up to the end of
// the pieces it touches, RE2 refuses the same way.

#include <re2/re2.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/toolbox/regex_dialect.hpp"

namespace vuru::core::toolbox::detail {

struct Re2Refusal {
  RE2::ErrorCode code = RE2::ErrorInternal;
  // The faulty piece of the user's pattern; none when RE2 quotes nothing that can be found.
  std::optional<SourceSpan> span;
  // "\p{...}" or "\P{...}" naming a property RE2 does not know (RE2 calls it a bad range).
  bool is_unknown_property = false;
  // RE2's description, quoting the user's pattern where RE2 quoted the rewrite.
  std::string description;
};

// Why RE2 refused `rewritten`, made from `pattern`, compiled with `options`. Parses prefixes of the
// rewrite again (O(log n) of them); costs nothing when RE2 compiled it.
Re2Refusal explain_refusal(std::string_view pattern, const Re2Pattern& rewritten, const RE2& refused,
                           const RE2::Options& options);

}  // namespace vuru::core::toolbox::detail
