/*
 * Tests the tool that pulls addresses, links, quoted strings, lines or custom pattern matches out
 * of a text. A request names a preset in its options, and for the custom preset the secondary text
 * holds the pattern. Matches are counted, made unique unless told otherwise, capped, and then
 * returned in found or sorted order, and the tests check the values together with the counts and
 * warnings. The last test calls the matcher beneath the tool directly.
 */
#include "core/toolbox/tool_parts.hpp"

#include <gtest/gtest.h>

#include "tests/toolbox/toolbox_support.hpp"

namespace vuru::test::toolbox {
namespace {

// Builds the request with the pattern in the secondary slot. "null" as options stands for no
// options object, which leaves the defaults in force.
core::CoreResult<tb::ToolboxExecuteResponse> extract(std::string_view input, std::string_view options = "null",
                                                     std::string_view secondary = "") {
  return run(make_request("text_extractor", "ignored", input, secondary, options));
}

// Returns the value list as JSON text, or the failure message if the request was refused. A table
// can thus compare one string, and an unexpected refusal shows its reason in the test output.
std::string values(std::string_view input, std::string_view options = "null", std::string_view secondary = "") {
  auto response = extract(input, options, secondary);
  return response ? compact(member(response->data, "values")) : failure_of(response);
}

TEST(TextExtractorTest, AddressesWithTheDefaults) {
  auto response = extract("hosts 10.0.0.1, (192.168.1.20) and again 10.0.0.1");
  ASSERT_TRUE(response) << failure_of(response);
  EXPECT_EQ(response->output, "10.0.0.1\n192.168.1.20");
  // Three matches but two results: the repeated address is counted and then dropped, and the first
  // occurrence decides its place.
  EXPECT_EQ(compact(response->data),
            R"({"descending":false,"original_match_count":3,"preset":"ipv4","result_count":2,"sort_mode":"original",)"
            R"("truncated":false,"unique":true,"values":["10.0.0.1","192.168.1.20"]})");
  EXPECT_TRUE(response->warnings.empty());
}

TEST(TextExtractorTest, AddressTokens) {
  struct Case {
    const char* input;
    const char* preset;
    const char* values;
  };
  const Case cases[] = {
      {"10.0.0.1:8080", "ipv4", "[]"},
      {"host 10.0.0.1:", "ipv4", R"(["10.0.0.1"])"},
      {"<10.0.0.1>.", "ipv4", R"(["10.0.0.1"])"},
      {"010.0.0.1 256.1.1.1 1.2.3", "ipv4", "[]"},
      {"[2001:DB8:0:0:0:0:0:1]:443", "ipv6", R"(["2001:db8::1"])"},
      {"::1", "ipv6", "[]"},
      {"fe80::1%eth0 2001:db8::/32", "ipv6", "[]"},
      {"0:0:0:0:0:ffff:192.0.2.1 1:0:0:2:0:0:0:3", "ipv6", R"(["::ffff:192.0.2.1","1:0:0:2::3"])"},
      {"::ffff:192.0.2.1", "ipv6", "[]"},
      {"10.0.0.1 2001:db8::2", "ipv6", R"(["2001:db8::2"])"},
      {"a\u300010.1.2.3\u3000b", "ipv4", R"(["10.1.2.3"])"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(values(c.input, std::string(R"({"preset":")") + c.preset + "\"}"), c.values) << c.input;
}

TEST(TextExtractorTest, PatternPresets) {
  struct Case {
    const char* preset;
    const char* input;
    const char* values;
  };
  // The expected lists are JSON text, so a backslash kept in a value appears doubled. An escaped
  // quote does not end a quoted value, and its backslash stays. A URL stops at white space or an
  // angle bracket but keeps a trailing comma, and an upper-case scheme is not matched. The second
  // UUID fails on its version digit, 0 in place of 4. Lines lose their outer blanks and line
  // breaks, and blank ones are skipped.
  const Case cases[] = {
      {"url", "see https://a.example/x?y=1, and HTTP://B.EXAMPLE/ or <http://c.example/p>",
       R"(["https://a.example/x?y=1,","http://c.example/p"])"},
      {"url", "https://x.example/\u3000next", R"(["https://x.example/"])"},
      {"email", "Mail Dev.Ops+1@Example.COM or bad@host", R"(["Dev.Ops+1@Example.COM"])"},
      {"uuid", "id 123E4567-E89B-42D3-A456-426614174000 and 123e4567-e89b-02d3-a456-426614174000",
       R"(["123E4567-E89B-42D3-A456-426614174000"])"},
      {"quoted_double", R"(say "a\"b" and "" then "x")", R"(["a\\\"b","","x"])"},
      {"quoted_single", R"(say 'one' and 'two\'s')", R"(["one","two\\'s"])"},
      {"order_candidate", "order ORD2024061500123 and ab12345678 and A1234567", R"(["ORD2024061500123"])"},
      {"non_empty_lines", "a\r\n\r\n  b  \r\n", R"(["a","b"])"},
      {"non_empty_lines", "last line without break", R"(["last line without break"])"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(values(c.input, std::string(R"({"preset":")") + c.preset + "\"}"), c.values) << c.preset << ": " << c.input;
}

TEST(TextExtractorTest, CustomPatterns) {
  // The leading space belongs to the pattern and shows up in the values, so the pattern must not
  // be trimmed before use.
  EXPECT_EQ(values("a 1 b 22", R"({"preset":"custom"})", " [0-9]+"), R"([" 1"," 22"])");
  EXPECT_EQ(values("x", R"({"preset":"custom"})", "a*"), R"([""])") << "unique keeps one empty value";
  // An empty match is found before the first b and at the end of the text. The one at position 4,
  // directly after "aaa", is not reported, or the list would have four entries.
  EXPECT_EQ(values("baaab", R"({"preset":"custom","unique":false})", "a*"), R"(["","aaa",""])");
  EXPECT_EQ(values("A\u3000B", R"({"preset":"custom"})", "\\S+"), R"(["A","B"])") << "\\s means Unicode white space";
  // A pattern made of blanks is refused as missing, although blanks inside a pattern count.
  EXPECT_EQ(failure_of(extract("x", R"({"preset":"custom"})", "  ")), "请输入自定义正则表达式");
  // Look-behind is not supported. Just the prefix and the presence of some detail are checked,
  // leaving the wording after it free.
  const std::string look_behind = failure_of(extract("x", R"({"preset":"custom"})", "(?<=a)b"));
  EXPECT_TRUE(look_behind.starts_with("提取正则无效：") && look_behind.size() > std::string("提取正则无效：").size())
      << look_behind;
  // A preset must be spelled exactly, and an empty name is an error too; it does not fall back to
  // ipv4.
  EXPECT_EQ(failure_of(extract("x", R"({"preset":"IPV4"})")), "文本提取预设无效");
  EXPECT_EQ(failure_of(extract("x", R"({"preset":""})")), "文本提取预设无效");
}

// A refused pattern is described in the words of what the user typed: the quoted piece is the
// faulty one, never a piece of the rewrite the engine was given or a valid escape before it.
TEST(TextExtractorTest, FaultsQuoteTheUsersPattern) {
  struct Case {
    std::string_view pattern;
    std::string_view message;
  };
  const Case cases[] = {
      {"\\u00e9\\q", "提取正则无效：invalid escape sequence: \\q"},
      {"\\b\\u00e9\\q", "提取正则无效：invalid escape sequence: \\q"},
      {"\\b\\x4g", "提取正则无效：invalid escape sequence: \\x4g"},
      {"\\u00e9(", "提取正则无效：missing ): \\u00e9("},
      {"\\b\\d{2,1}", "提取正则无效：invalid repetition size: {2,1}"},
      {"\\b\\p{Foo}", "提取正则无效：unknown Unicode property: \\p{Foo}"},
      {"\\u12", "提取正则无效：incomplete escape sequence, reached end of pattern prematurely: \\u12"},
      {"a\\u{zz}", "提取正则无效：invalid hexadecimal digit: \\u{z"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(failure_of(extract("x", R"({"preset":"custom"})", c.pattern)), c.message) << c.pattern;
}

TEST(TextExtractorTest, UniqueSortAndOrder) {
  const std::string text = "bb a ccc a dd";
  const char* custom = "[a-z]+";
  struct Case {
    const char* options;
    const char* values;
  };
  // Descending reverses the whole list, ties included: by length the order is a, bb, dd, ccc, and
  // reversed it is ccc, dd, bb, a. Without a sort mode it reverses the found order. An unknown
  // sort mode such as "Length" keeps the found order, and a unique option that is not a boolean
  // keeps the default, true.
  const Case cases[] = {
      {R"({"preset":"custom"})", R"(["bb","a","ccc","dd"])"},
      {R"({"preset":"custom","unique":false})", R"(["bb","a","ccc","a","dd"])"},
      {R"({"preset":"custom","sort_mode":"length"})", R"(["a","bb","dd","ccc"])"},
      {R"({"preset":"custom","sort_mode":"length","descending":true})", R"(["ccc","dd","bb","a"])"},
      {R"({"preset":"custom","sort_mode":"alphabetical"})", R"(["a","bb","ccc","dd"])"},
      {R"({"preset":"custom","sort_mode":"Length"})", R"(["bb","a","ccc","dd"])"},
      {R"({"preset":"custom","descending":true})", R"(["dd","ccc","a","bb"])"},
      {R"({"preset":"custom","unique":"no"})", R"(["bb","a","ccc","dd"])"},
  };
  for (const auto& c : cases) EXPECT_EQ(values(text, c.options, custom), c.values) << c.options;
  auto counted = extract(text, R"({"preset":"custom","unique":false})", custom);
  // With uniqueness off and the list below the cap, nothing is dropped, so both counts agree.
  EXPECT_EQ(number_of(counted->data, "original_match_count"), number_of(counted->data, "result_count"));
  // "éé" is two characters but four bytes; sorted by bytes, "abc" with three would come first.
  EXPECT_EQ(values("abc éé", R"({"preset":"custom","sort_mode":"length"})", "\\S+"), R"(["éé","abc"])")
      << "length counts characters, not bytes";
}

TEST(TextExtractorTest, TheListIsCappedAtOneHundredThousand) {
  std::string exactly;
  // Exactly as many lines as the cap allows, so the first request must pass without truncation and
  // one further line must tip it over.
  for (int i = 0; i < 100'000; ++i) exactly += "x\n";
  auto fits = extract(exactly, R"({"preset":"non_empty_lines","unique":false})");
  ASSERT_TRUE(fits);
  EXPECT_EQ(member(fits->data, "truncated"), false);
  EXPECT_TRUE(fits->warnings.empty());

  auto over = extract(exactly + "y\n", R"({"preset":"non_empty_lines","unique":false})");
  ASSERT_TRUE(over);
  EXPECT_EQ(member(over->data, "truncated"), true);
  EXPECT_EQ(number_of(over->data, "result_count"), 100'000);
  // Matches past the cap are still counted, so the caller can tell how many there were.
  EXPECT_EQ(number_of(over->data, "original_match_count"), 100'001);
  EXPECT_EQ(over->warnings, std::vector<std::string>{"匹配结果超过 100000 条，已截断"});

  // Repeats that uniqueness removes do not count towards the cap.
  auto repeats = extract(exactly + exactly, R"({"preset":"non_empty_lines"})");
  ASSERT_TRUE(repeats);
  EXPECT_EQ(number_of(repeats->data, "result_count"), 1);
  EXPECT_EQ(number_of(repeats->data, "original_match_count"), 200'000);

  // A pattern that matches everywhere still answers with the first values found.
  auto everywhere = extract(std::string(300'000, 'z'), R"({"preset":"custom","unique":false})", "z?");
  ASSERT_TRUE(everywhere);
  EXPECT_EQ(number_of(everywhere->data, "result_count"), 100'000);
  // The count is 300000, not 300001: the empty match at the end of the text directly follows the
  // last z and is not reported, by the same rule as in the custom pattern test.
  EXPECT_EQ(number_of(everywhere->data, "original_match_count"), 300'000);
}

TEST(TextExtractorTest, TheMatcherWalksNonOverlappingMatches) {
  std::vector<std::string> found;
  // Stores copies, so the collected values do not depend on how long the views passed to the
  // callback stay valid.
  const auto collect = [&](std::string_view v) { found.emplace_back(v); };
  // The number selects the capture group to hand over: group 1 is the digits without "k=", and
  // "j=3" does not match at all.
  ASSERT_TRUE(tb::regex_extract("k=1;k=22;j=3", "k=([0-9]+)", 1, collect));
  EXPECT_EQ(found, (std::vector<std::string>{"1", "22"}));
  found.clear();
  // The pattern matches "b", but group 1 is optional and no x is there. The call still succeeds,
  // and the callback is not run, not even with an empty value.
  ASSERT_TRUE(tb::regex_extract("ab", "(x)?b", 1, collect));
  EXPECT_TRUE(found.empty()) << "a match whose group took no part gives nothing";
}

}  // namespace
}  // namespace vuru::test::toolbox
