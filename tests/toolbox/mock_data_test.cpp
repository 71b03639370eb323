/*
 * Checks the mock_data tool from its random source up to its JSON output. The lower tests call the
 * ChaCha block function and the seeded generator directly and compare them with fixed words. The
 * rest send a JSON template and an options text through the tool's normal request path, then parse
 * the output back into an array with one element per generated item. Several expectations hold
 * exact values or compare two runs, so they depend on the order in which a template consumes the
 * seeded stream: an added, dropped or reordered draw changes them.
 */
#include "core/toolbox/tool_parts.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "tests/toolbox/toolbox_support.hpp"

namespace vuru::test::toolbox {
namespace {

boost::json::array values_of(const tb::ToolboxExecuteResponse& response) {
  return boost::json::parse(response.output).as_array();
}

// The template travels in the request's third argument and the options as JSON text. The default
// "null" means no options, which yields ten items from seed 42.
core::CoreResult<tb::ToolboxExecuteResponse> mock(std::string_view template_json, std::string_view options = "null") {
  return run(make_request("mock_data", "", template_json, "", options));
}

TEST(MockDataTest, TheBlockFunctionMatchesRfc8439) {
  // RFC 8439 section 2.3.2: key 00..1f, block counter 1, nonce 00:00:00:09:00:00:00:4a:00:00:00:00.
  std::array<std::uint32_t, 16> input = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
  for (std::uint32_t i = 0; i < 8; ++i) {
    const std::uint32_t b = 4 * i;
    // Packs key bytes little-endian, four to a word: i = 0 gives 0x03020100 and i = 7 gives
    // 0x1f1e1d1c.
    input[4 + i] = b | (b + 1) << 8 | (b + 2) << 16 | (b + 3) << 24;
  }
  input[12] = 1;
  // Nonce words are little-endian too, so the bytes 00 00 00 09 become 0x09000000.
  input[13] = 0x09000000;
  input[14] = 0x4a000000;
  input[15] = 0;
  const std::array<std::uint32_t, 16> expected = {0xe4e7f110, 0x15593bd1, 0x1fdd0f50, 0xc47120a3, 0xc7f4d1c7, 0x0368c033,
                                                  0x9aaa2204, 0x4e6cd4c3, 0x466482d2, 0x09aa9f07, 0x05d7c214, 0xa2028bd9,
                                                  0xd19c12b5, 0xb94e16de, 0xe883d0cb, 0x4e3c50a2};
  // Ten double rounds are the RFC's twenty rounds. The generator runs six, so its stream needs the
  // separate golden words of the next test.
  EXPECT_EQ(tb::chacha_block(input, 10), expected);
}

TEST(MockDataTest, TheTwelveRoundStreamIsConsumedWordByWord) {
  // The first words for seed 42, worked out apart from this code from the description (PCG32 key
  // expansion, ChaCha with six double rounds, 64-bit counter from 0).
  const std::vector<std::uint32_t> seed_42 = {572990626,  2261546851, 1068323197, 2330987027, 3729863889, 2733596785,
                                              4252381362, 1743334776, 4161904618, 147501279,  2651816360, 1782226083,
                                              1493727483, 3167213800, 797882167,  3647507867, 2703000414, 563838535};
  tb::MockRng golden(42);
  // Eighteen words run past the first 16-word block, so the last two also check that the counter
  // advances.
  for (std::uint32_t expected : seed_42) EXPECT_EQ(golden.next_u32(), expected);

  tb::MockRng a(42), b(42);
  // 16 words make a block; a 64-bit draw straddling two blocks takes the last word and the next one.
  std::vector<std::uint32_t> words;
  for (int i = 0; i < 40; ++i) words.push_back(a.next_u32());
  // Takes words 0 to 14, leaving just word 15 in the block for the 64-bit draw that follows.
  for (int i = 0; i < 15; ++i) EXPECT_EQ(b.next_u32(), words[static_cast<std::size_t>(i)]);
  // The earlier word is the low half: for seed 42 the low half is 3647507867 and the high half
  // 2703000414, the first word of the second block.
  EXPECT_EQ(b.next_u64(), static_cast<std::uint64_t>(words[16]) << 32 | words[15]);
  EXPECT_NE(std::set<std::uint32_t>(words.begin(), words.end()).size(), 1u);
  EXPECT_NE(tb::MockRng(43).next_u32(), tb::MockRng(42).next_u32());

  // Uniform draws stay inside their ranges.
  tb::MockRng c(7);
  for (int i = 0; i < 2000; ++i) {
    // The upper bound is exclusive, so 99 itself must not come out.
    EXPECT_LT(c.uniform_u32(30, 99), 99u);
    EXPECT_GE(c.uniform_u64(1000, 9999), 1000u);
    const double d = c.uniform_double(-1.5, 2.5);
    EXPECT_TRUE(d >= -1.5 && d < 2.5) << d;
  }
}

TEST(MockDataTest, SameSeedSameValues) {
  const std::string tmpl =
      R"({"name":"$name","email":"$email","phone":"$phone","n":"$integer","ok":"$boolean","pick":"$pick:a|b|c",)"
      R"("price":"$decimal:1:100:2","tags":["$pick:x|y",7,null,true]})";
  auto first = mock(tmpl, R"({"count":5,"seed":7})");
  auto second = mock(tmpl, R"({"count":5,"seed":7})");
  auto other = mock(tmpl, R"({"count":5,"seed":8})");
  ASSERT_TRUE(first && second && other) << failure_of(first);
  EXPECT_EQ(first->output, second->output);
  EXPECT_NE(first->output, other->output);
  // The data reports the count and seed that were used, which lets a caller repeat the run.
  EXPECT_EQ(compact(first->data), R"({"count":5,"seed":7})");
  EXPECT_EQ(first->warnings, std::vector<std::string>{"Mock 数据仅用于开发和测试，不代表真实个人信息"});

  // std::regex over char works on bytes, so each multi-byte character is a whole alternative; a
  // bracket class would match single UTF-8 bytes.
  static const std::regex name("(陈|林|张|李|王|周)(明|宇|宁|辰|安|航)");
  static const std::regex email(R"(developer[0-9]{4}@example\.test)");
  static const std::regex phone("1[3-9][0-9][0-9]{8}");
  // Decimals come out as strings with fixed places. Three leading digits are allowed because a
  // draw just under 100 can round up to 100.00.
  static const std::regex price(R"([0-9]{1,3}\.[0-9]{2})");
  for (const auto& item : values_of(*first)) {
    const auto& o = item.as_object();
    EXPECT_TRUE(std::regex_match(std::string(o.at("name").as_string()), name)) << o.at("name");
    EXPECT_TRUE(std::regex_match(std::string(o.at("email").as_string()), email)) << o.at("email");
    EXPECT_TRUE(std::regex_match(std::string(o.at("phone").as_string()), phone)) << o.at("phone");
    EXPECT_TRUE(std::regex_match(std::string(o.at("price").as_string()), price)) << o.at("price");
    // to_number throws on a negative value, so this line holds the draw to 0 through 9999.
    EXPECT_LT(o.at("n").to_number<std::uint64_t>(), 10000u);
    EXPECT_TRUE(o.at("ok").is_bool());
    const std::string pick(o.at("pick").as_string());
    EXPECT_TRUE(pick == "a" || pick == "b" || pick == "c") << pick;
    // Both choices print as four characters with the bracket, ["x" or ["y", so cutting four leaves
    // the literals, which must pass through unchanged and in order.
    EXPECT_EQ(compact(o.at("tags")).substr(4), R"(,7,null,true])");
  }
  // Seed 42, one item, against values worked out apart from this code from the generator's
  // description: the integer draw 5265, surname 3 and given name 2 (李宁), e-mail number 9720.
  auto fixed = mock(R"({"a":"$integer","b":"$name","c":"$email"})", R"({"count":1})");
  ASSERT_TRUE(fixed);
  // The integer agrees with the golden words: 2261546851, the high half of the first 64-bit draw,
  // is about 0.52656 of 2^32, which gives 5265 out of 10000.
  EXPECT_EQ(compact(values_of(*fixed)), R"([{"a":5265,"b":"李宁","c":"developer9720@example.test"}])");
  // The first uniform double of seed 42 in [1, 2) is 1.52655740900277..., written with no places.
  EXPECT_EQ(compact(values_of(*mock(R"("$decimal:1:2:0")", R"({"count":1})"))), R"(["2"])");
}

TEST(MockDataTest, MembersDrawInKeyOrder) {
  auto ab = mock(R"({"b":"$integer","a":"$integer"})", R"({"count":3})");
  auto ba = mock(R"({"a":"$integer","b":"$integer"})", R"({"count":3})");
  ASSERT_TRUE(ab && ba);
  // Equal text means that neither the values nor the member order of the output depends on how the
  // template was written.
  EXPECT_EQ(ab->output, ba->output);
  // "a" takes the first draw: the same value "$integer" alone gives.
  auto alone = mock(R"("$integer")", R"({"count":1})");
  ASSERT_TRUE(alone);
  EXPECT_EQ(values_of(*ab)[0].as_object().at("a"), values_of(*alone)[0]);
}

TEST(MockDataTest, CountAndSeedOptions) {
  struct Case {
    const char* options;
    std::size_t count;
    long long seed;
  };
  // An integer count is clamped at 1 and 1000, while a negative, fractional or string count falls
  // back to 10. 1e1 counts as fractional because the JSON parser reads an exponent as a double.
  // Seeds that are negative or fractional fall back to 42.
  const Case cases[] = {
      {R"({"count":0})", 1, 42},     {R"({"count":5000})", 1000, 42}, {R"({"count":-3})", 10, 42},
      {R"({"count":2.5})", 10, 42},  {R"({"count":1e1})", 10, 42},    {R"({"count":"7"})", 10, 42},
      {R"({"seed":-1})", 10, 42},    {R"({"seed":1.5})", 10, 42},     {"null", 10, 42},
  };
  for (const auto& c : cases) {
    auto response = mock("\"$index\"", c.options);
    ASSERT_TRUE(response) << c.options;
    EXPECT_EQ(values_of(*response).size(), c.count) << c.options;
    EXPECT_EQ(number_of(response->data, "count"), static_cast<long long>(c.count));
    EXPECT_EQ(number_of(response->data, "seed"), c.seed);
  }
  // The largest 64-bit seed does not fit a signed integer, so it is read back unsigned.
  auto big_seed = mock("1", R"({"seed":18446744073709551615})");
  ASSERT_TRUE(big_seed);
  EXPECT_EQ(member(big_seed->data, "seed").to_number<std::uint64_t>(), 18446744073709551615ull);
}

TEST(MockDataTest, LiteralsAndDirectiveForms) {
  auto indexed = mock(R"(["$index","$name",7])", R"({"count":3})");
  ASSERT_TRUE(indexed);
  const auto items = values_of(*indexed);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(items[k].as_array()[0].to_number<std::size_t>(), k);
    EXPECT_EQ(items[k].as_array()[2], 7);
  }
  struct Case {
    const char* tmpl;
    const char* value;
  };
  // Directives match exactly: a capital letter, a trailing space or an unknown name leaves the
  // text as it is, and so does the empty range 5:5. A chosen text is itself expanded, so the
  // nested $pick ends at "only".
  const Case cases[] = {
      {R"("$Name")", R"("$Name")"},           {R"("$name ")", R"("$name ")"},
      {R"("$date")", R"("$date")"},           {R"("")", R"("")"},
      {R"("plain")", R"("plain")"},           {R"([1.5,[]])", "[\n    1.5,\n    []\n  ]"},
      {R"("$pick:")", R"("")"},
      {R"("$pick:$pick:only")", R"("only")"}, {R"("$decimal:5:5")", R"("$decimal:5:5")"},
  };
  for (const auto& c : cases) {
    auto response = mock(c.tmpl, R"({"count":1})");
    ASSERT_TRUE(response) << c.tmpl;
    // The output is indented by two spaces per level, which is why the nested array case carries
    // its own line breaks.
    EXPECT_EQ(response->output, std::string("[\n  ") + c.value + "\n]") << c.tmpl;
  }
  // Eight places at most; an unreadable range keeps 0 to 100.
  auto places = mock(R"("$decimal:0:1:12")", R"({"count":20})");
  for (const auto& v : values_of(*places)) EXPECT_TRUE(std::regex_match(std::string(v.as_string()), std::regex(R"(0\.[0-9]{8})"))) << v;
  auto fallback = mock(R"("$decimal:abc")", R"({"count":50})");
  for (const auto& v : values_of(*fallback)) {
    const double d = std::stod(std::string(v.as_string()));
    EXPECT_TRUE(d >= 0 && d <= 100) << v;
  }
  // A doubled bar gives an empty third choice.
  std::set<std::string> seen;
  // The default seed fixes these 200 draws, so seeing all three choices does not vary between
  // runs.
  for (const auto& v : values_of(*mock(R"("$pick:a||b")", R"({"count":200})"))) seen.emplace(v.as_string());
  EXPECT_EQ(seen, (std::set<std::string>{"", "a", "b"}));
}

TEST(MockDataTest, UuidAndTimeUseTheSystemAndLeaveTheStreamAlone) {
  auto first = mock(R"(["$uuid","$integer","$datetime"])", R"({"count":2})");
  auto second = mock(R"(["$uuid","$integer","$datetime"])", R"({"count":2})");
  auto without = mock(R"(["$integer","$datetime"])", R"({"count":2})");
  ASSERT_TRUE(first && second && without);
  const auto a = values_of(*first), b = values_of(*second), c = values_of(*without);
  static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  // The fraction of a second is optional and may not end in zero.
  static const std::regex time(R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]*[1-9])?Z)");
  for (std::size_t k = 0; k < 2; ++k) {
    EXPECT_TRUE(std::regex_match(std::string(a[k].as_array()[0].as_string()), uuid));
    EXPECT_NE(a[k].as_array()[0], b[k].as_array()[0]);
    // The integer sits at index 1 with $uuid and at index 0 without it. The second item matters
    // most, since a draw by the first item's $uuid would shift it.
    EXPECT_EQ(a[k].as_array()[1], c[k].as_array()[0]) << "$uuid draws nothing from the generator";
    EXPECT_TRUE(std::regex_match(std::string(a[k].as_array()[2].as_string()), time)) << a[k].as_array()[2];
  }
}

TEST(MockDataTest, ATemplateThatIsNotJsonFails) {
  const std::string failure = failure_of(mock("{\"a\":"));
  // The size check demands some detail after the fixed prefix.
  EXPECT_TRUE(failure.starts_with("Mock 模板 JSON 无效：") && failure.size() > std::string("Mock 模板 JSON 无效：").size())
      << failure;
}

}  // namespace
}  // namespace vuru::test::toolbox
