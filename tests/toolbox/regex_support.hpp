#pragma once
// The regex tester's matches as one line of text, for the regex suites' tables.

#include <string>
#include <string_view>

#include "core/toolbox/tools.hpp"
#include "tests/toolbox/toolbox_support.hpp"

namespace vuru::test::toolbox {

// The whole-text matches of `pattern` in `text` under `flags`, joined by "|"; "<error> " and the
// failure text when the pattern is refused.
inline std::string matched_texts(std::string_view pattern, std::string_view text, std::string_view flags = "") {
  const std::string options = R"({"regex_flags":")" + std::string(flags) + "\"}";
  auto r = tb::test_regex(make_request("regex", "", pattern, text, options));
  if (!r) return "<error> " + failure_of(r);
  std::string out;
  for (const auto& m : member(r->data, "matches").as_array()) {
    if (!out.empty()) out += "|";
    out += std::string(member(member(m, "groups").as_array()[0], "text").as_string());
  }
  return out;
}

}  // namespace vuru::test::toolbox
