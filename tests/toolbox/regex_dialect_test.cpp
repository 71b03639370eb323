// The regex tester takes the code-point escapes and the extended mode of the RE2 family, and
// reports faults against the pattern as the user typed it.
#include "core/toolbox/regex_dialect.hpp"

#include <gtest/gtest.h>

#include "core/toolbox/tools.hpp"
#include "tests/toolbox/regex_support.hpp"
#include "tests/toolbox/toolbox_support.hpp"

namespace vuru::test::toolbox {
namespace {

TEST(RegexDialectTest, CodePointEscapesAndExtendedModeMatch) {
  struct Case {
    std::string_view pattern;
    std::string_view text;
    std::string_view matches;
    std::string_view flags = "";
  };
  const Case cases[] = {
      // Code points, outside and inside classes, in every spelling.
      {"\\u00e9", "caf\u00e9", "\u00e9"},
      {"\\u00E9+", "\u00e9\u00e9e", "\u00e9\u00e9"},
      {"[\\u4e00-\\u9fa5]+", "abc\u4e2d\u6587def\u6c49\u5b57", "\u4e2d\u6587|\u6c49\u5b57"},
      {"[^\\u0000-\\u007f]+", "ab\u00e9\u4e2dc", "\u00e9\u4e2d"},
      {"\\u{1F600}", "x\U0001F600", "\U0001F600"},
      {"\\u{e9}", "\u00e9", "\u00e9"},
      {"\\U0001F600", "\U0001F600", "\U0001F600"},
      {"\\U{1f600}", "\U0001F600", "\U0001F600"},
      {"\\x{e9}\\x41", "\u00e9A", "\u00e9A"},
      {"\\u00e9", "\u00c9", "\u00c9", "i"},
      {"\\u0041\\d", "A\u0663", "A\u0663"},
      // What only looks like one stays literal.
      {"\\\\u00e9", "\\u00e9", "\\u00e9"},
      {"\\Q\\u00e9\\E", "\\u00e9", "\\u00e9"},
      // Extended mode: white space and comments outside classes are left out.
      {"(?x) a b # comment", "ab a b", "ab"},
      {"(?x)a # first\n b # second\n", "ab", "ab"},
      {"(?x)a\u3000b", "ab", "ab"},
      {"(?x) a \\  b", "a b ab", "a b"},
      {"(?x) a \\# b", "a#b ab", "a#b"},
      {"(?x) a [ #] b", "a b a#b ab", "a b|a#b"},
      {"(?x) a{ 2 }", "aaa", "aa"},
      {"(?x) (a) (?: b )", "ab", "ab"},
      {"(?xi) A B", "ab", "ab"},
      {"(?ix-s) a . b", "A\nb axb", "axb"},
      {"(?x) \\u00e9 \\d", "\u00e9 1\u00e91", "\u00e91"},
      // Switched off again, and scoped to a group.
      {"(?x) a (?-x) b", "ab a b", "a b"},
      {"(?x) a (?i-x) b", "aB a B", "a B"},
      {"(?x: a b ) c", "ab c abc", "ab c"},
      {"((?x) a ) b", "a b", "a b"},
      {"a b (?x) c d", "a bcd a b cd", "a b cd"},
      // Without the flag nothing changes; u is accepted and changes nothing.
      {"a b # c", "a b # c", "a b # c"},
      {"(?u)\\w+", "\u00e9t\u00e9", "\u00e9t\u00e9"},
      {"(?-i:a)", "a", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(matched_texts(c.pattern, c.text, c.flags), c.matches) << c.pattern;
}

TEST(RegexDialectTest, FaultsAreReportedAgainstThePatternAsTyped) {
  struct Case {
    std::string_view pattern;
    std::string_view report;  // after "正则表达式无效："
  };
  const Case cases[] = {
      {"\\u12", "regex parse error:\n    \\u12\n    ^^^^\nerror: incomplete escape sequence, reached end of pattern prematurely"},
      {"a\\u12g4", "regex parse error:\n    a\\u12g4\n     ^^^^^\nerror: invalid hexadecimal digit"},
      {"\\U0001F60", "regex parse error:\n    \\U0001F60\n    ^^^^^^^^^\nerror: incomplete escape sequence, reached end of pattern prematurely"},
      {"\\u{}", "regex parse error:\n    \\u{}\n    ^^^^\nerror: hexadecimal literal empty"},
      {"\\u{12", "regex parse error:\n    \\u{12\n    ^^^^^\nerror: incomplete escape sequence, reached end of pattern prematurely"},
      {"\\u{110000}", "regex parse error:\n    \\u{110000}\n    ^^^^^^^^^^\nerror: hexadecimal literal is not a Unicode scalar value"},
      {"[\\ud800]", "regex parse error:\n    [\\ud800]\n     ^^^^^^\nerror: hexadecimal literal is not a Unicode scalar value"},
      // RE2's own faults, after a rewritten piece, point at what the user typed.
      {"\\u00e9\\q", "regex parse error:\n    \\u00e9\\q\n          ^^\nerror: unrecognized escape sequence"},
      {"(?x) a \\q", "regex parse error:\n    (?x) a \\q\n           ^^\nerror: unrecognized escape sequence"},
      {"\\d{2,1}", "regex parse error:\n    \\d{2,1}\n      ^^^^^\nerror: invalid repetition count"},
      {"(?x)(?y)", "regex parse error:\n    (?x)(?y)\n        ^^^^\nerror: unrecognized flag or group syntax"},
      {"(?i-)", "regex parse error:\n    (?i-)\n    ^^^^^\nerror: unrecognized flag or group syntax"},
  };
  for (const auto& c : cases) {
    auto r = tb::test_regex(make_request("regex", "", c.pattern, "x"));
    EXPECT_EQ(failure_of(r), "正则表达式无效：" + std::string(c.report)) << c.pattern;
  }
  // Under the multi-line flag the report still shows the user's pattern alone.
  auto r = tb::test_regex(make_request("regex", "", "\\u00e9(", "x", R"({"regex_flags":"m"})"));
  EXPECT_TRUE(failure_of(r).starts_with("正则表达式无效：regex parse error:\n    \\u00e9(\n")) << failure_of(r);
  EXPECT_TRUE(failure_of(r).ends_with("\nerror: unclosed or unopened group")) << failure_of(r);
}

// RE2 quotes the faulty text only; the caret goes where RE2 stopped, not to an earlier place where
// the same text is valid, and the report never shows the rewrite RE2 was given.
TEST(RegexDialectTest, TheCaretMarksTheFaultNotAnEarlierValidPiece) {
  struct Case {
    std::string_view pattern;
    std::string_view report;  // after "正则表达式无效："
  };
  const Case cases[] = {
      {"(?i)a(?i", "regex parse error:\n    (?i)a(?i\n         ^^^\nerror: unrecognized flag or group syntax"},
      {"(?P<n>a)(?P<n", "regex parse error:\n    (?P<n>a)(?P<n\n            ^^^^^\nerror: invalid capture group name"},
      {"b-a[b-a]", "regex parse error:\n    b-a[b-a]\n        ^^^\nerror: invalid character class range"},
      {"\\u0041|a**", "regex parse error:\n    \\u0041|a**\n            ^^\nerror: invalid repetition operator"},
      // The same faults beside a word boundary, which rewrites every piece.
      {"\\b(?i)a(?i", "regex parse error:\n    \\b(?i)a(?i\n           ^^^\nerror: unrecognized flag or group syntax"},
      {"\\bb-a[b-a]", "regex parse error:\n    \\bb-a[b-a]\n          ^^^\nerror: invalid character class range"},
      {"\\b\\x4g", "regex parse error:\n    \\b\\x4g\n      ^^^^\nerror: unrecognized escape sequence"},
      // An unknown property is no bad range.
      {"\\p{Foo}", "regex parse error:\n    \\p{Foo}\n    ^^^^^^^\nerror: unknown Unicode property"},
      {"a[\\PX]", "regex parse error:\n    a[\\PX]\n      ^^^\nerror: unknown Unicode property"},
      {"\\b\\p{^Foo}", "regex parse error:\n    \\b\\p{^Foo}\n      ^^^^^^^^\nerror: unknown Unicode property"},
      {"[b-a]", "regex parse error:\n    [b-a]\n     ^^^\nerror: invalid character class range"},
      // The marks count characters: wide, two-byte and four-byte ones are one each.
      {"中文\\q", "regex parse error:\n    中文\\q\n      ^^\nerror: unrecognized escape sequence"},
      {"中文(", "regex parse error:\n    中文(\n    ^^^\nerror: unclosed or unopened group"},
      {"😀\\q", "regex parse error:\n    😀\\q\n     ^^\nerror: unrecognized escape sequence"},
      {"é[中-a]", "regex parse error:\n    é[中-a]\n      ^^^\nerror: invalid character class range"},
      {"\\b中\\x4g", "regex parse error:\n    \\b中\\x4g\n       ^^^^\nerror: unrecognized escape sequence"},
      {"a\\u{zz}😀", "regex parse error:\n    a\\u{zz}😀\n     ^^^^\nerror: invalid hexadecimal digit"},
  };
  for (const auto& c : cases) {
    auto r = tb::test_regex(make_request("regex", "", c.pattern, "x"));
    EXPECT_EQ(failure_of(r), "正则表达式无效：" + std::string(c.report)) << c.pattern;
  }
}

// Named groups carry their names beside the matches; the match records stay as they are.
TEST(RegexDialectTest, NamedGroupsAreListedByName) {
  struct Case {
    std::string_view pattern;
    std::string_view names;
  };
  const Case cases[] = {
      {"(?P<year>\\d{4})-(\\d{2})-(?P<day>\\d{2})", R"([null,"year",null,"day"])"},
      {"\\b(?P<word>\\w+)\\b", R"([null,"word"])"},
      {"(a)(b)", "[null,null,null]"},
      {"x", "[null]"},
  };
  for (const auto& c : cases) {
    auto r = tb::test_regex(make_request("regex", "", c.pattern, "2024-05-06 ab x"));
    ASSERT_TRUE(r) << failure_of(r);
    EXPECT_EQ(boost::json::serialize(member(r->data, "group_names")), c.names) << c.pattern;
  }
}

// Ill-formed bytes are left to RE2, which refuses them; the rewrite steps over them a byte at a
// time, so the parentheses, escapes and white space after one keep their meaning, in both layouts.
TEST(RegexDialectTest, IllFormedBytesAreLeftToRe2) {
  const std::string_view patterns[] = {
      "\xC3(",                   // cut short, before a group
      "a\xE4\xB8)",              // cut short, before a close
      "(?x)\xC3 a",              // before white space the extended mode leaves out
      "\x80",                    // a stray continuation byte
      "\xC0\xAF",                // overlong
      "\xF4\x90\x80\x80",        // above U+10FFFF
      "\xF8\x88\x80\x80\x80",    // no lead of five bytes
      "[\xC3]]",                 // in a class
      "\\\xC3(",               // escaped
      "\\Q\xC3\\E\\b",          // in literal text, with a word boundary after it
  };
  for (const auto pattern : patterns) {
    auto r = tb::test_regex(make_request("regex", "", pattern, "x"));
    EXPECT_EQ(failure_of(r), "正则表达式无效：regex parse error:\n    " + std::string(pattern) + "\nerror: invalid UTF-8")
        << ::testing::PrintToString(std::string(pattern));
  }
  // The piece after an ill-formed byte is read as typed: a faulty escape there is the rewrite's to report.
  auto r = tb::test_regex(make_request("regex", "", "\xC3\\u{zz}", "x"));
  EXPECT_EQ(failure_of(r), "正则表达式无效：regex parse error:\n    \xC3\\u{zz}\n     ^^^^\nerror: invalid hexadecimal digit");
}

}  // namespace
}  // namespace vuru::test::toolbox
