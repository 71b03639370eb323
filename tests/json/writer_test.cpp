// Writing: compact text, member forms, float layout, string escaping, timestamps and the value
// writer.
#include "core/json/json.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>

#include <boost/json/parse.hpp>

#include "tests/json/test_records.hpp"

namespace vuru::core::json::test {
namespace {

// For texts known to be valid, since the result is taken without a check.
Timestamp at(std::string_view text) { return Timestamp::parse_rfc3339(text).value(); }

// Turns a failed write into text, so that a mismatch shows the error message in the comparison.
std::string written(const auto& value) {
  auto text = to_text(value);
  return text ? *text : "(failed: " + text.error().message + ")";
}

// Parsed from upper case and expected in lower case below, which shows that the original spelling
// is not kept.
const Uuid kId = Uuid::parse("67E55044-10B1-426F-9247-BB680E5FE0C8").value();

TEST(Writer, RecordMembersInOrderAbsentOptionalAsNull) {
  // Aggregate initialisation follows the declaration order of Device, so inserting a member there
  // shifts these values.
  const Device device{kId, "laptop \"one\"", std::nullopt, 2, 18446744073709551615ULL};
  EXPECT_EQ(written(device),
            R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"laptop \"one\"","os_version":null,)"
            R"("protocol_version":2,"config_revision":18446744073709551615})");

  Outer outer;
  outer.device = device;
  outer.scene = Scene::reset_password;
  // The nested record is expected exactly as it is written alone, and empty lists appear as []
  // instead of being left out.
  EXPECT_EQ(written(outer), R"({"device":)" + written(device) +
                                R"(,"devices":[],"tags":[],"scene":"reset_password","payload":null})");
}

// Two optionals marked omit_when_none beside a plain count, which is written even when the
// optionals are empty.
struct Body {
  std::optional<std::string> name;
  std::optional<std::uint32_t> gender;
  std::uint64_t revision = 0;
  static constexpr std::string_view json_name = "Body";
  static constexpr auto json_fields =
      std::make_tuple(field("name", &Body::name, omit_when_none), field("gender", &Body::gender, omit_when_none),
                      field("revision", &Body::revision));
};

TEST(Writer, OmitWhenNoneLeavesTheMemberOut) {
  EXPECT_EQ(written(Body{std::nullopt, std::nullopt, 4}), R"({"revision":4})");
  // A present zero is not an absent value: gender holds 0 and is written.
  EXPECT_EQ(written(Body{"x", 0u, 4}), R"({"name":"x","gender":0,"revision":4})");
}

// Built-in constant text: views and fixed arrays are written like strings and sequences.
struct Constants {
  // Views do not own their characters, so the text they refer to must outlive the record.
  std::string_view name;
  std::array<std::string_view, 2> labels;
  // An array without elements, which is still written as [].
  std::array<std::uint32_t, 0> none;
  static constexpr std::string_view json_name = "Constants";
  static constexpr auto json_fields = std::make_tuple(field("name", &Constants::name), field("labels", &Constants::labels),
                                                      field("none", &Constants::none));
};

TEST(Writer, ViewsAndFixedArraysAreWrittenAsTheyHold) {
  EXPECT_EQ(written(Constants{"a\"b", {"x", "工"}, {}}), R"({"name":"a\"b","labels":["x","工"],"none":[]})");
}

TEST(Writer, TimestampForms) {
  struct Case {
    Timestamp time;
    std::string text;
  };
  const std::int64_t may_first_8am = 1714550400;  // 2024-05-01T08:00:00Z
  // Trailing zeros of the fraction are dropped: 120'000'000 ns is .12, 5'000 ns is .000005, and
  // .000 vanishes with its point. A zero offset is written as Z, even when read as -00:00. The
  // last two rows are the first and last second with a four-digit year.
  const Case cases[] = {
      {Timestamp::from_unix(may_first_8am), "2024-05-01T08:00:00Z"},
      {Timestamp::from_unix(may_first_8am, 120'000'000), "2024-05-01T08:00:00.12Z"},
      {Timestamp::from_unix(may_first_8am, 5'000), "2024-05-01T08:00:00.000005Z"},
      {Timestamp::from_unix(may_first_8am, 1), "2024-05-01T08:00:00.000000001Z"},
      {Timestamp::from_unix(may_first_8am, 0, 8 * 3600), "2024-05-01T16:00:00+08:00"},
      {Timestamp::from_unix(may_first_8am, 0, -(5 * 3600 + 30 * 60)), "2024-05-01T02:30:00-05:30"},
      {at("2025-01-02T03:04:05.000Z"), "2025-01-02T03:04:05Z"},
      {at("2025-01-02T03:04:05.5+08:00"), "2025-01-02T03:04:05.5+08:00"},
      {at("2025-01-02T03:04:05-00:00"), "2025-01-02T03:04:05Z"},
      {Timestamp::from_unix(-62167219200), "0000-01-01T00:00:00Z"},
      {Timestamp::from_unix(253402300799), "9999-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.time.format_rfc3339().value(), c.text);
    // In JSON a timestamp is the same text in quotes, so both writers must agree.
    EXPECT_EQ(written(c.time), "\"" + c.text + "\"");
  }
}

TEST(Writer, TimestampWithoutRfc3339FormFailsTheWholeWrite) {
  // The form has four-digit years and offsets in hours and minutes below 24 hours; a timestamp can
  // hold values beyond that, and only writing it fails.
  const Timestamp cases[] = {
      Timestamp::from_unix(253402300800),        // year 10000
      Timestamp::from_unix(-62167219201),        // year -1
      Timestamp::from_unix(0, 0, 30),            // offset with seconds
      Timestamp::from_unix(0, 0, 24 * 3600),     // offset of 24 hours
      Timestamp::from_unix(0, 0, -25 * 3600),
  };
  for (const auto& time : cases) {
    EXPECT_FALSE(time.format_rfc3339());
    // The timestamp sits in the middle of a record, so members before it may already have been
    // written when the failure occurs; no partial text may be returned.
    Presence p;
    p.seen_at = time;
    auto text = to_text(p);
    ASSERT_FALSE(text);
    // The reason from the timestamp is passed on unchanged as the message.
    EXPECT_EQ(text.error().message, time.format_rfc3339().error().reason);
    // A position refers to JSON source text, and a write has none.
    EXPECT_FALSE(text.error().has_position());
    // The value writer has to refuse the same record.
    EXPECT_FALSE(to_value(p));
  }
}

TEST(Writer, DoublesShortestWithIntegralFraction) {
  struct Case {
    double value;
    std::string text;
  };
  // Plain digits are used from 0.00001 up to below 1e16, an exponent outside that: 1e15 is written
  // out but 1e16 is not. A whole number in plain digits gets .0, so it reads back as floating
  // point. JSON has no NaN or infinity, so these become null. The error messages lay out large
  // numbers differently, with 1e20 in full.
  const Case cases[] = {
      {1.0, "1.0"},         {0.1, "0.1"},
      {123456.0, "123456.0"}, {2.5, "2.5"},
      {-0.0, "-0.0"},       {0.0, "0.0"},
      {1e15, "1000000000000000.0"}, {1e16, "1e16"},
      {1e21, "1e21"},       {1.5e-7, "1.5e-7"},
      {0.00001, "0.00001"}, {1e-6, "1e-6"},
      {12345678.9, "12345678.9"}, {-1.25, "-1.25"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},   {123456789012345680000.0, "1.2345678901234568e20"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    std::string out;
    Writer w(out);
    // The text is in the output string once the call returns; there is no closing step.
    w.value(c.value);
    EXPECT_EQ(out, c.text) << c.text;
  }
}

TEST(Writer, StringEscapesAndRoundTrip) {
  // The explicit length covers eleven single characters. The NUL is appended separately, since a
  // string built from a plain literal would stop at it.
  const std::string text = std::string("\"\\/\n\r\t\b\f\x01\x1f\x7f", 11) + std::string(1, '\0') + "\xc3\xa9\xf0\x9f\x98\x80";
  std::string out;
  Writer(out).value(text);
  EXPECT_EQ(out, "\"\\\"\\\\/\\n\\r\\t\\b\\f\\u0001\\u001f\x7f\\u0000\xc3\xa9\xf0\x9f\x98\x80\"");
  // A bare string is read here without a record around it.
  auto back = from_text<std::string>(out);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, text);
}

TEST(Writer, HandWrittenDocumentHasNoWhitespace) {
  std::string out;
  // The writer puts in commas and colons itself. The caller must give a key before each value in
  // an object and match each begin with its end.
  Writer w(out);
  w.begin_object();
  w.key("headers");
  w.begin_array();
  // Both objects use the same name "a": a list of pairs can repeat a name where a map could not.
  for (const auto& [name, value] : {std::pair{"a", "1"}, std::pair{"a", "2"}}) {
    w.begin_object();
    w.key("name");
    w.value(name);
    w.key("value");
    w.value(value);
    w.end_object();
  }
  w.end_array();
  w.key("empty");
  // Closed at once, to check that no comma or space slips into an empty array.
  w.begin_array();
  w.end_array();
  w.key("n");
  w.value(-3);
  w.key("ok");
  w.value(true);
  w.key("none");
  w.null();
  w.key("id");
  w.value(kId);
  w.end_object();
  EXPECT_EQ(out, R"({"headers":[{"name":"a","value":"1"},{"name":"a","value":"2"}],"empty":[],"n":-3,"ok":true,)"
                 R"("none":null,"id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})");
}

TEST(Writer, RawValueKeepsInsertionOrderAndNumberKinds) {
  // A Boost.JSON object iterates in insertion order, so z stays ahead of a.
  boost::json::object object;
  object["z"] = std::numeric_limits<std::uint64_t>::max();
  object["a"] = std::numeric_limits<std::int64_t>::min();
  // 1.0 is stored as a double and must come out as 1.0, not as the integer 1.
  object["m"] = boost::json::array{1.0, 0.5, nullptr, "s\n"};
  object["e"] = boost::json::object{};
  std::string out;
  Writer(out).value(boost::json::value(object));
  EXPECT_EQ(out, R"({"z":18446744073709551615,"a":-9223372036854775808,"m":[1.0,0.5,null,"s\n"],"e":{}})");
}

TEST(Writer, ValueWriterMatchesTextWriter) {
  Outer outer;
  // Fills the optional text, so this record takes the path that the null case above does not.
  outer.device = Device{kId, "n", "12", 2, 9};
  outer.devices = {outer.device, outer.device};
  outer.tags = {"b", "a"};
  outer.payload = boost::json::parse(R"({"x":null,"y":[1,2.5]})");
  auto value = to_value(outer);
  ASSERT_TRUE(value);
  // Writing through a value must give the same text as writing directly, member order included.
  EXPECT_EQ(written(*value), written(outer));
  // And what was written reads back to the same record.
  auto back = from_value<Outer>(*value);
  ASSERT_TRUE(back) << back.error().text();
  // Compared through their texts, because the records define no equality operator.
  EXPECT_EQ(written(*back), written(outer));
}

}  // namespace
}  // namespace vuru::core::json::test
