// The regex tester's \d, \s and \w are Unicode-aware, outside and inside brackets.
#include "core/toolbox/regex_classes.hpp"

#include <gtest/gtest.h>

#include "core/toolbox/regex_dialect.hpp"
#include "core/toolbox/tools.hpp"
#include "tests/toolbox/regex_support.hpp"
#include "tests/toolbox/toolbox_support.hpp"

namespace vuru::test::toolbox {
namespace {

TEST(RegexClassesTest, PerlClassesMatchUnicodeCharacters) {
  struct Case {
    std::string_view pattern;
    std::string_view text;
    std::string_view matches;
  };
  const Case cases[] = {
      // Arabic-Indic digits, fullwidth digits.
      {"\\d+", "a\u0661\u0662\u0663b\uff17", "\u0661\u0662\u0663|\uff17"},
      {"[\\d]+", "x\u0664\u0665", "\u0664\u0665"},
      {"\\D+", "\u0661a\u00e9\u0662", "a\u00e9"},
      {"[^\\d]+", "\u0661a\u0662", "a"},
      // No-break space, ideographic space, line separator; ASCII white space too.
      {"\\s", "a\u00a0b\u3000c\u2028d e\tf", "\u00a0|\u3000|\u2028| |\t"},
      {"[\\s]+", "a\u00a0\u3000b", "\u00a0\u3000"},
      {"\\S+", "\u00e9t\u00e9\u3000\u5b57", "\u00e9t\u00e9|\u5b57"},
      {"[\\S]+", "\u00a0ab\u00a0", "ab"},
      // Letters of any script, marks, connector punctuation.
      {"\\w+", "caf\u00e9 \u5b57\u6f22-x_y \u0915\u093f", "caf\u00e9|\u5b57\u6f22|x_y|\u0915\u093f"},
      {"[\\w-]+", "\u00e9-\u00e9 !", "\u00e9-\u00e9"},
      {"\\W+", "\u00e9!?\u00e9", "!?"},
      {"[\\W]+", "\u00e9\u3000!\u00e9", "\u3000!"},
      {"[^\\W\\d]+", "\u00e91\u0661\u00e8", "\u00e9|\u00e8"},
      // Escapes that only look like the classes stay as they are.
      {"\\\\d", "\\d", "\\d"},
      {"\\Q\\d\\E", "\\d5", "\\d"},
      {"\\p{Nd}", "\u0663", "\u0663"},
      {"[[:digit:]]+", "12\u0663", "12"},
  };
  for (const auto& c : cases) EXPECT_EQ(matched_texts(c.pattern, c.text), c.matches) << c.pattern;
}

TEST(RegexClassesTest, RewriteLeavesOtherSyntaxAlone) {
  const auto rewritten = [](std::string_view pattern) -> std::string {
    auto r = tb::detail::to_re2_pattern(pattern);
    return r ? r->text() : "<refused>";
  };
  for (std::string_view pattern : {"abc", "[a-z]", "[]d]", "[^]d]", "\\x{64}", "\\pL", "(?i)x", "\\b\\B\\A\\z"})
    EXPECT_EQ(rewritten(pattern), pattern);
  const std::string outside = rewritten("\\d");
  EXPECT_TRUE(outside.starts_with("[\\x{30}-\\x{39}")) << outside.substr(0, 40);
  const std::string negated = rewritten("\\D");
  EXPECT_TRUE(negated.starts_with("[^\\x{30}-\\x{39}")) << negated.substr(0, 40);
  // A broken pattern is reported with the fragment as the user wrote it.
  auto broken = tb::test_regex(make_request("regex", "", "\\d(", "1"));
  EXPECT_TRUE(failure_of(broken).starts_with("正则表达式无效：regex parse error:\n    \\d(")) << failure_of(broken);
}

}  // namespace
}  // namespace vuru::test::toolbox
