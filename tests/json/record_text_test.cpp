// Reading records from JSON text: the object and array forms, their errors and error positions.
#include "core/json/json.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/json/test_records.hpp"

namespace vuru::core::json::test {
namespace {

// Reads records from JSON text and checks the values, the error wording and the line and column. A
// parameterized table runs malformed and ill-typed bodies through read_error against Triple, a
// record of three u32 fields. The tests after it cover what a table of single errors cannot:
// skipped members, escaped keys, nested records, absent or null fields and the depth limit. Errors
// are raised while the text is consumed, so the first problem met in the input is the one
// reported.
struct TextCase {
  std::string input;
  std::string error;  // the full text, position included
};

// Gives "(read)" on success, so a body that should fail but is accepted shows up as a plain text
// mismatch in the table.
std::string read_error(const std::string& input) {
  auto result = from_text<Triple>(input);
  if (result) return "(read)";
  return result.error().text();
}

class TripleTextError : public ::testing::TestWithParam<TextCase> {};

TEST_P(TripleTextError, ReportsTextAndPosition) {
  EXPECT_EQ(read_error(GetParam().input), GetParam().error) << GetParam().input;
}

INSTANTIATE_TEST_SUITE_P(
    Records, TripleTextError,
    ::testing::Values(
        // Missing and duplicate fields. The missing field is reported after the closing brace.
        TextCase{"{}", "missing field `a` at line 1 column 2"},
        TextCase{"{ \"c\": 3 , \"b\": 2 }", "missing field `a` at line 1 column 19"},
        TextCase{"{\"a\":1,\"c\":3}", "missing field `b` at line 1 column 13"},
        TextCase{"{\n  \"a\": 1\n}", "missing field `b` at line 3 column 1"},
        // A repeated key fails at once, right after the key, even with an equal value.
        TextCase{"{\"a\":1,\"a\":1,\"b\":2,\"c\":3}", "duplicate field `a` at line 1 column 10"},
        TextCase{"{\"a\":1, \"a\" :2}", "duplicate field `a` at line 1 column 12"},
        // Array form.
        TextCase{"[1,2]", "invalid length 2, expected struct Triple with 3 elements at line 1 column 5"},
        TextCase{"[]", "invalid length 0, expected struct Triple with 3 elements at line 1 column 2"},
        TextCase{"[1,2,3,4]", "trailing characters at line 1 column 8"},
        TextCase{"[1,2,3,]", "trailing comma at line 1 column 8"},
        TextCase{"[1,2,]", "trailing comma at line 1 column 6"},
        // Neither an object nor an array.
        TextCase{"\"abc\"", "invalid type: string \"abc\", expected struct Triple at line 1 column 5"},
        TextCase{"null", "invalid type: null, expected struct Triple at line 1 column 4"},
        TextCase{"  7", "invalid type: integer `7`, expected struct Triple at line 1 column 3"},
        // Field values: the error points after the offending value; at a bracket, before it.
        TextCase{"{\"a\":\"1\"}", "invalid type: string \"1\", expected u32 at line 1 column 8"},
        TextCase{"{\"a\":[1]}", "invalid type: sequence, expected u32 at line 1 column 5"},
        TextCase{"{\"a\": {}}", "invalid type: map, expected u32 at line 1 column 6"},
        TextCase{"{\"a\":-1}", "invalid value: integer `-1`, expected u32 at line 1 column 7"},
        TextCase{"{\"a\":4294967296}", "invalid value: integer `4294967296`, expected u32 at line 1 column 15"},
        TextCase{"{\"a\":2.0}", "invalid type: floating point `2.0`, expected u32 at line 1 column 8"},
        TextCase{"{\n  \"a\": 1,\n  \"b\": true\n}", "invalid type: boolean `true`, expected u32 at line 3 column 11"},
        // Whole-body rule.
        TextCase{"{\"a\":1,\"b\":2,\"c\":3} x", "trailing characters at line 1 column 21"},
        TextCase{"{\"a\":1,\"b\":2,\"c\":3}{}", "trailing characters at line 1 column 20"},
        TextCase{"", "EOF while parsing a value at line 1 column 0"},
        // Malformed text.
        TextCase{"{\"a\":1,}", "trailing comma at line 1 column 8"},
        TextCase{"{\"a\" 1}", "expected `:` at line 1 column 6"},
        TextCase{"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        TextCase{"{1:2}", "key must be a string at line 1 column 2"},
        TextCase{"{\"a\":01}", "invalid number at line 1 column 7"},
        TextCase{"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        TextCase{"[1,2", "EOF while parsing a list at line 1 column 4"},
        TextCase{"{\"a\":tru}", "expected ident at line 1 column 9"},
        TextCase{"{\"a\":1e999}", "number out of range at line 1 column 10"},
        TextCase{"{\"a", "EOF while parsing a string at line 1 column 3"},
        TextCase{"{\"a\\x\":1}", "invalid escape at line 1 column 5"},
        TextCase{"{\"\\ud800\":1}", "unexpected end of hex escape at line 1 column 9"},
        TextCase{"{\"\\udc00\":1}", "lone leading surrogate in hex escape at line 1 column 8"},
        TextCase{"{\"a\x01\":1}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
        TextCase{"{\"\xff\":1}", "invalid unicode code point at line 1 column 4"},
        // A skipped value must still be well formed.
        TextCase{"{\"z\":[1,2,}", "expected value at line 1 column 11"},
        TextCase{"{\"z\":{\"k\" 1}}", "expected `:` at line 1 column 11"},
        TextCase{"{\"z\":[\"\\q\"]}", "invalid escape at line 1 column 9"},
        TextCase{"{\"z\":nul}", "expected ident at line 1 column 9"}));

TEST(RecordText, ObjectFormSkipsUnknownMembersAtAnyDepth) {
  auto t = from_text<Triple>(
      R"({"z":{"deep":[1,{"y":[[],{}]},"s\"\u00e9",-1.5e3,true,null]},"c":3,"A":"not a","b":2,"a":1,"\u0061x":0})");
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ(t->a, 1u);
  EXPECT_EQ(t->b, 2u);
  EXPECT_EQ(t->c, 3u);
}

TEST(RecordText, KeysAreMatchedAfterTheirEscapesAreResolved) {
  auto t = from_text<Triple>(R"({"\u0061":1,"b":2,"c":3})");
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ(t->a, 1u);
  EXPECT_EQ(read_error(R"({"a":1,"\u0061":1})"), "duplicate field `a` at line 1 column 15");
}

// Whitespace is allowed around elements and after the closing bracket. The trailing-characters
// error needs something other than whitespace there.
TEST(RecordText, ArrayFormReadsFieldsInDeclarationOrder) {
  auto t = from_text<Triple>(" [ 7 , 8 , 9 ] \r\n\t");
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ(t->a, 7u);
  EXPECT_EQ(t->b, 8u);
  EXPECT_EQ(t->c, 9u);
}

// Pins the singular "1 element"; Triple's errors use the plural.
TEST(RecordText, OneFieldRecordNamesOneElement) {
  auto s = from_text<Single>("[]");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "invalid length 0, expected struct Single with 1 element at line 1 column 2");
}

// A missing field is reported at the closing brace of the record that lacks it: column 87 is the
// brace of `device`, and the outer one is at 88.
TEST(RecordText, NestedRecordErrorsCarryTheirOwnPositions) {
  const std::string body =
      "{\"device\":{\"id\":\"67e55044-10b1-426f-9247-bb680e5fe0c8\",\"name\":\"n\",\"protocol_version\":2}}";
  auto o = from_text<Outer>(body);
  ASSERT_FALSE(o);
  EXPECT_EQ(o.error().text(), "missing field `config_revision` at line 1 column 87");

  // A value that has the right type but fails conversion is placed like a type error, after the
  // value: `"x"` fills columns 19 to 21. The test compares just the prefix of the message, leaving
  // the UUID parser's detail open.
  auto listed = from_text<Outer>(R"({"devices":[{"id":"x"}]})");
  ASSERT_FALSE(listed);
  EXPECT_TRUE(listed.error().message.starts_with("UUID parsing failed: ")) << listed.error().text();
  EXPECT_EQ(listed.error().column, 21u);
}

// The three fields have different presence rules: optional_text may be absent or null, seen_at
// must be present but may be null, and limit may be absent but not null. In an array just the last
// element can be left out, because leaving out more would drop seen_at; the length error still
// names all 3 elements.
TEST(RecordText, OptionalNullableRequiredAndDefaultFields) {
  struct Case {
    std::string input;
    bool reads;
    std::string error;
  };
  const Case cases[] = {
      {R"({"seen_at":null})", true, ""},
      {R"({"optional_text":null,"seen_at":"2024-05-01T08:00:00Z","limit":5})", true, ""},
      {R"({"optional_text":"x"})", false, "missing field `seen_at` at line 1 column 21"},
      {R"({"seen_at":null,"limit":null})", false, "invalid type: null, expected u32 at line 1 column 28"},
      {R"([null,null])", true, ""},
      {R"([null])", false, "invalid length 1, expected struct Presence with 3 elements at line 1 column 6"},
      {R"({"seen_at":null,"seen_at":null})", false, "duplicate field `seen_at` at line 1 column 25"},
  };
  for (const auto& c : cases) {
    auto p = from_text<Presence>(c.input);
    EXPECT_EQ(static_cast<bool>(p), c.reads) << c.input;
    if (!p) {
      EXPECT_EQ(p.error().text(), c.error) << c.input;
    }
  }

  auto absent = from_text<Presence>(R"({"seen_at":null})");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->optional_text);
  EXPECT_FALSE(absent->seen_at);
  EXPECT_EQ(absent->limit, 30u);  // kept its default
  // A short array leaves the trailing field untouched, so limit keeps 30 just as it does when an
  // object omits it.
  auto short_array = from_text<Presence>("[\"t\",null]");
  ASSERT_TRUE(short_array);
  EXPECT_EQ(short_array->optional_text, "t");
  EXPECT_EQ(short_array->limit, 30u);
}

// Both inputs end as an empty optional, so the difference is gone after reading and the two
// records write identical text.
TEST(RecordText, AbsentAndNullOptionalReadTheSame) {
  const std::string id = "\"id\":\"67e55044-10b1-426f-9247-bb680e5fe0c8\"";
  auto without = from_text<Device>("{" + id + ",\"name\":\"n\",\"protocol_version\":2,\"config_revision\":1}");
  auto with_null =
      from_text<Device>("{" + id + ",\"name\":\"n\",\"os_version\":null,\"protocol_version\":2,\"config_revision\":1}");
  ASSERT_TRUE(without) << without.error().text();
  ASSERT_TRUE(with_null) << with_null.error().text();
  EXPECT_FALSE(without->os_version);
  EXPECT_FALSE(with_null->os_version);
  EXPECT_EQ(to_text(*without).value(), to_text(*with_null).value());
}

// The limit applies to open levels, not to length: 127 brackets pass, and the 128th fails at its
// own column before any closing bracket is reached.
TEST(RecordText, NestingBeyond127LevelsFails) {
  const auto nested = [](int levels) { return std::string(static_cast<std::size_t>(levels), '[') +
                                              std::string(static_cast<std::size_t>(levels), ']'); };
  EXPECT_TRUE(parse_value(nested(127)));
  auto deep = parse_value(nested(128));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().text(), "recursion limit exceeded at line 1 column 128");

  // The record's own brace is the first level, also for a skipped member.
  const std::string inside = R"({"a":1,"b":2,"c":3,"z":)";
  // 126 brackets plus the record's brace make exactly 127 levels. One more bracket goes over, even
  // though `z` is unknown and its value is thrown away. The prefix is 23 characters long, so the
  // failing bracket is at 23 + 127 = column 150.
  EXPECT_TRUE(from_text<Triple>(inside + nested(126) + "}"));
  auto skipped = from_text<Triple>(inside + nested(127) + "}");
  ASSERT_FALSE(skipped);
  EXPECT_EQ(skipped.error().text(), "recursion limit exceeded at line 1 column " + std::to_string(inside.size() + 127));
}

}  // namespace
}  // namespace vuru::core::json::test
