// UUID generator and random tokens.
#include "core/toolbox/toolbox.hpp"

#include <gtest/gtest.h>

#include <map>
#include <span>

#include "core/common/uuid_v7.hpp"
#include "core/toolbox/tool_helpers.hpp"
#include "core/toolbox/tools.hpp"
#include "tests/toolbox/toolbox_support.hpp"

namespace vuru::test::toolbox {
namespace {

// Copies each element into an owned string, so the result doesn't depend on the JSON value.
// as_array and as_string throw on another kind, so a response of the wrong shape fails the calling
// test.
std::vector<std::string> strings(const boost::json::value& array) {
  std::vector<std::string> out;
  for (const auto& v : array.as_array()) out.emplace_back(v.as_string());
  return out;
}

// The UUID tool over a generator of its own.
core::CoreResult<tb::ToolOutput> uuids(const tb::ToolboxExecuteRequest& request) {
  // A fresh generator for each call keeps ordering state from passing between requests; the
  // ordering test therefore looks only at values inside one response.
  core::MonotonicUuidV7 ids;
  return tb::generate_uuids(request, ids);
}

bool is_uuid_text(std::string_view s, char version, bool upper) {
  // The length is tested first so that the fixed indexes stay in range. Index 14 opens the third
  // group, where the version digit stands, as the 7 in xxxxxxxx-xxxx-7xxx-….
  if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-' || s[14] != version) return false;
  // Setting bit 0x20 turns 'A' (0x41) into 'a' (0x61) and leaves '8' (0x38) alone, as it already
  // has that bit. One comparison then serves both cases: the variant bits 10 leave just 8, 9, a
  // and b for this digit.
  const char variant = static_cast<char>(upper ? s[19] | 0x20 : s[19]);
  if (variant != '8' && variant != '9' && variant != 'a' && variant != 'b') return false;
  for (char c : s) {
    if (c == '-') continue;
    const bool digit = c >= '0' && c <= '9';
    // Only the requested case counts, so a UUID of mixed case fails either way.
    const bool letter = upper ? (c >= 'A' && c <= 'F') : (c >= 'a' && c <= 'f');
    if (!digit && !letter) return false;
  }
  return true;
}

TEST(UuidToolTest, DefaultsAndCounts) {
  auto one = uuids(make_request("uuid"));
  ASSERT_TRUE(one);
  EXPECT_TRUE(is_uuid_text(one->output, '4', false)) << one->output;
  EXPECT_EQ(compact(member(one->data, "variant")), "\"v4\"");
  struct Case {
    std::string_view options;
    std::size_t count;
  };
  // Zero is raised to 1 and 5000 is capped at 1000. A fraction, a negative number and a number
  // written as a string give 1 instead of an error.
  for (const auto& c : {Case{R"({"count":0})", 1}, Case{R"({"count":5000})", 1000}, Case{R"({"count":3.5})", 1},
                        Case{R"({"count":-2})", 1}, Case{R"({"count":"3"})", 1}}) {
    auto r = uuids(make_request("uuid", "", "", "", c.options));
    EXPECT_EQ(strings(member(r->data, "values")).size(), c.count) << c.options;
    // The reported count is the number produced, not the number asked for.
    EXPECT_EQ(static_cast<std::size_t>(num(member(r->data, "count"))), c.count);
  }
}

// A failing random source fails the call: no UUID made of the counter and zero bytes.
TEST(UuidToolTest, AFailingRandomSourceFailsVersionSeven) {
  core::MonotonicUuidV7 failing{[](std::span<std::uint8_t>) { return false; }};
  const auto r = tb::generate_uuids(make_request("uuid", "", "", "", R"({"variant":"v7","count":3})"), failing);
  EXPECT_EQ(failure_of(r), "系统随机源不可用，无法生成 UUID");
}

TEST(UuidToolTest, VersionSevenIsOrderedRfc9562Layout) {
  auto r = uuids(make_request("uuid", "", "", "", R"({"variant":"v7","count":50})"));
  const auto values = strings(member(r->data, "values"));
  const long long now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_TRUE(is_uuid_text(values[i], '7', false)) << values[i];
    if (i > 0) {
      // All values have the same length, dash positions and lower-case hex, so text order is
      // numeric order. Strict less-than also rejects duplicates, even among IDs made within the
      // same millisecond.
      EXPECT_LT(values[i - 1], values[i]);
    }
  }
  // The first 48 bits are the Unix time in milliseconds.
  const std::string hex = values[0].substr(0, 8) + values[0].substr(9, 4);
  // Eight digits before the dash and four after it make 12 hex digits, or 48 bits, which fit in a
  // long long.
  const long long millis = std::stoll(hex, nullptr, 16);
  EXPECT_LE(std::llabs(millis - now_ms), 5000);
  // Variant names are case-sensitive: "V7" falls back to version 4, yet the data repeats the text
  // that was requested.
  auto capital = uuids(make_request("uuid", "", "", "", R"({"variant":"V7"})"));
  EXPECT_TRUE(is_uuid_text(capital->output, '4', false));
  EXPECT_EQ(member(capital->data, "variant").as_string(), "V7");
}

TEST(UuidToolTest, OutputFormats) {
  auto upper = uuids(make_request("uuid", "", "", "", R"({"output_format":"upper","count":2})"));
  const auto up = strings(member(upper->data, "values"));
  EXPECT_TRUE(is_uuid_text(up[0], '4', true));
  EXPECT_EQ(upper->output, up[0] + "\n" + up[1]);
  auto json = uuids(make_request("uuid", "", "", "", R"({"output_format":"json","count":2})"));
  const auto js = strings(member(json->data, "values"));
  EXPECT_EQ(json->output, "[\n  \"" + js[0] + "\",\n  \"" + js[1] + "\"\n]");
  auto sql = uuids(make_request("uuid", "", "", "", R"({"output_format":"sql","count":2})"));
  const auto sq = strings(member(sql->data, "values"));
  EXPECT_EQ(sql->output, "('" + sq[0] + "', '" + sq[1] + "')");
  // An unknown format falls back to plain text; added braces would break the 36-character check.
  auto braced = uuids(make_request("uuid", "", "", "", R"({"output_format":"braced"})"));
  EXPECT_TRUE(is_uuid_text(braced->output, '4', false));
}

TEST(RandomTokenTest, LengthsAndAlphabets) {
  struct Case {
    std::string_view options;
    std::size_t length;
    std::string_view alphabet;
  };
  const std::string url_safe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  // Lengths 1 and 100000 are clamped to 8 and 4096, while a negative or fractional one gives the
  // default 32. The alphanumeric set leaves out I, O, l, 0 and 1.
  const Case cases[] = {
      {"{}", 32, url_safe},
      {R"({"length":1})", 8, url_safe},
      {R"({"length":100000})", 4096, url_safe},
      {R"({"length":-5})", 32, url_safe},
      {R"({"length":12.5})", 32, url_safe},
      {R"({"length":9})", 9, url_safe},
      {R"({"variant":"hex","length":9})", 9, "0123456789abcdef"},
      {R"({"variant":"HEX"})", 32, url_safe},
      {R"({"variant":"alphanumeric","length":4096})", 4096, "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789"},
      {R"({"variant":"custom","custom_chars":"01","length":64})", 64, "01"},
  };
  for (const auto& c : cases) {
    auto r = tb::random_tokens(make_request("random_token", "", "", "", c.options));
    ASSERT_TRUE(r) << c.options;
    EXPECT_EQ(r->output.size(), c.length) << c.options;
    EXPECT_EQ(r->output.find_first_not_of(c.alphabet), std::string::npos) << c.options << " " << r->output;
  }
}

TEST(RandomTokenTest, CountPrefixAndFailures) {
  // The prefix is trimmed and added to the token's length: 4 characters of "dev-" plus the default
  // 32 make 36. The count is capped at 100.
  auto many = tb::random_tokens(make_request("random_token", "", "", "  dev-  ", R"({"count":1000})"));
  const auto tokens = strings(member(many->data, "tokens"));
  ASSERT_EQ(tokens.size(), 100u);
  for (const auto& t : tokens) EXPECT_TRUE(t.starts_with("dev-") && t.size() == 36) << t;
  EXPECT_EQ(num(member(many->data, "count")), 100);
  EXPECT_EQ(member(many->data, "variant").as_string(), "url_safe");
  auto zero = tb::random_tokens(make_request("random_token", "", "", "", R"({"count":0})"));
  EXPECT_EQ(strings(member(zero->data, "tokens")).size(), 1u);
  // The set is refused when it is absent, has a single character or contains a non-ASCII one.
  for (std::string_view options : {R"({"variant":"custom"})", R"({"variant":"custom","custom_chars":"a"})",
                                   R"({"variant":"custom","custom_chars":"a中"})"})
    EXPECT_EQ(failure_of(tb::random_tokens(make_request("random_token", "", "", "", options))), "自定义字符集至少需要两个 ASCII 字符");
}

// With 57 characters a plain modulo would favour the first 28 by 5:4; rejection keeps them even.
TEST(RandomTokenTest, CharactersAreDrawnWithoutBias) {
  const std::string_view alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  // An even draw gives each of the 57 characters about 10,000 hits.
  auto drawn = tb::pick_characters(570'000, alphabet);
  ASSERT_TRUE(drawn);
  std::map<char, std::size_t> counts;
  for (char c : *drawn) ++counts[c];
  std::size_t head = 0, tail = 0;
  // A byte has 256 = 4 × 57 + 28 values, so a modulo would give the first 28 characters one extra
  // value each; the split falls exactly there.
  for (std::size_t i = 0; i < alphabet.size(); ++i) (i < 28 ? head : tail) += counts[alphabet[i]];
  // Even drawing gives 28:29; the biased one gives 140:116. Allow generous noise.
  const double ratio = static_cast<double>(head) / 28.0 / (static_cast<double>(tail) / 29.0);
  EXPECT_NEAR(ratio, 1.0, 0.03);
  // Duplicates weigh: "aab" gives about two a for each b.
  auto weighted = tb::pick_characters(30'000, "aab");
  const auto a = std::count(weighted->begin(), weighted->end(), 'a');
  // Dropping the repeated 'a' would give about 1/2, far outside the tolerance.
  EXPECT_NEAR(static_cast<double>(a) / 30'000.0, 2.0 / 3.0, 0.03);
}

}  // namespace
}  // namespace vuru::test::toolbox
