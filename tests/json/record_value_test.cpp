// Reading records from parsed values (IPC arguments): members by key order, no positions, the
// array length rules of values.
#include "core/json/json.hpp"

#include <gtest/gtest.h>

#include <string>

#include <boost/json/parse.hpp>

#include "tests/json/test_records.hpp"

namespace vuru::core::json::test {
namespace {

struct ValueCase {
  std::string input;  // parsed with boost::json, as another component may hand it over
  std::string error;
};

class TripleValueError : public ::testing::TestWithParam<ValueCase> {};

TEST_P(TripleValueError, ReportsTextWithoutPosition) {
  auto t = from_value<Triple>(boost::json::parse(GetParam().input));
  ASSERT_FALSE(t) << GetParam().input;
  EXPECT_FALSE(t.error().has_position());
  EXPECT_EQ(t.error().text(), GetParam().error) << GetParam().input;
}

INSTANTIATE_TEST_SUITE_P(
    Records, TripleValueError,
    ::testing::Values(
        ValueCase{"{}", "missing field `a`"},
        // With several wrong members the first by key order is reported, whatever the input order.
        ValueCase{R"({"c":"x","b":true})", "invalid type: boolean `true`, expected u32"},
        ValueCase{R"({"zz":1,"c":-1,"b":2.5})", "invalid type: floating point `2.5`, expected u32"},
        // A missing field only once every present member is acceptable.
        ValueCase{R"({"c":"bad"})", "invalid type: string \"bad\", expected u32"},
        ValueCase{R"({"c":3,"b":2})", "missing field `a`"},
        ValueCase{"[1,2]", "invalid length 2, expected struct Triple with 3 elements"},
        // Elements are read first, the surplus judged after them.
        ValueCase{"[1,2,3,4]", "invalid length 4, expected fewer elements in array"},
        ValueCase{R"([1,"x",3,4])", "invalid type: string \"x\", expected u32"},
        ValueCase{"null", "invalid type: null, expected struct Triple"},
        ValueCase{"7", "invalid type: integer `7`, expected struct Triple"},
        ValueCase{"-7", "invalid type: integer `-7`, expected struct Triple"},
        ValueCase{R"("s")", "invalid type: string \"s\", expected struct Triple"}));

TEST(RecordValue, UnknownMembersAreSkippedWithoutLookingAtThem) {
  // In a value even a deep or odd member needs no check.
  auto t = from_value<Triple>(boost::json::parse(R"({"a":1,"b":2,"c":3,"A":"x","zz":{"deep":[[[{}]]]}})"));
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ(t->a + t->b + t->c, 6u);
}

TEST(RecordValue, KeysAreExact) {
  auto t = from_value<Triple>(boost::json::parse(R"({"A":1,"b":2,"c":3})"));
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().text(), "missing field `a`");
}

TEST(RecordValue, ArrayFormKeepsOptionalPositions) {
  auto p = from_value<Presence>(boost::json::parse(R"([null,"2024-05-01T08:00:00+08:00",7])"));
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_FALSE(p->optional_text);
  ASSERT_TRUE(p->seen_at);
  EXPECT_EQ(p->seen_at->offset_seconds(), 8 * 3600);
  EXPECT_EQ(p->limit, 7u);

  auto four = from_value<Presence>(boost::json::parse(R"([null,null,7,null])"));
  ASSERT_FALSE(four);
  EXPECT_EQ(four.error().text(), "invalid length 4, expected fewer elements in array");
}

TEST(RecordValue, NestedRecordsAndListsFollowTheSameRules) {
  const auto value = boost::json::parse(
      R"({"devices":[{"id":"{67E55044-10B1-426F-9247-BB680E5FE0C8}","name":"n","protocol_version":2,"config_revision":1,"os_version":5}]})");
  auto o = from_value<Outer>(value);
  ASSERT_FALSE(o);
  EXPECT_EQ(o.error().text(), "invalid type: integer `5`, expected a string");
}

TEST(RecordValue, ValueFromParseValueReadsLikeText) {
  // parse_value turns argument text into the value that from_value reads.
  const std::string text = R"({"c":3,"b":2,"a":1,"b2":[1,{"x":null}]})";
  auto parsed = parse_value(text);
  ASSERT_TRUE(parsed) << parsed.error().text();
  auto from_parsed = from_value<Triple>(*parsed);
  auto direct = from_text<Triple>(text);
  ASSERT_TRUE(from_parsed);
  ASSERT_TRUE(direct);
  EXPECT_EQ(to_text(*from_parsed).value(), to_text(*direct).value());
}

TEST(RecordValue, MissingPendingValueIsReported) {
  // A reader asking for a member's value before naming the member.
  const auto value = boost::json::parse(R"({"a":1})");
  ValueSource src(value);
  ASSERT_TRUE(src.begin_object("a map"));
  auto text = src.read_string("a string");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().text(), "value is missing");
}

}  // namespace
}  // namespace vuru::core::json::test
