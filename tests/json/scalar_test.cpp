// Reading scalar, list, map and optional fields, through both sources: the invalid-type and
// invalid-value texts, number classification and the description of what was found.
#include "core/json/json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <string>

#include <boost/json/parse.hpp>

#include "tests/json/test_records.hpp"

namespace vuru::core::json::test {
namespace {

// Wraps one value of type T as the member "v", so that scalars, lists, maps and optionals can be
// read through the same record path. The single entry of json_fields ties the key to the member
// pointer.
template <class T>
struct Holder {
  // The braces value-initialise the member, so a plain number or bool starts at zero or false
  // instead of holding an indeterminate value.
  T v{};
  static constexpr std::string_view json_name = "Holder";
  static constexpr auto json_fields = std::make_tuple(field("v", &Holder::v));
};

// Picks the source: the JSON text itself, or a boost::json::value parsed from it beforehand.
enum class Mode { text, value };

// The message of reading {"v": <json>} as Holder<T>, or "(read)".
template <class T>
std::string message_of(const std::string& json, Mode mode) {
  // The argument is spliced in unquoted, so it must be JSON itself: 5 gives {"v":5}, while a
  // string case brings its own quotes and gives {"v":"2"}.
  const std::string body = "{\"v\":" + json + "}";
  // In value mode Boost.JSON parses first and throws on malformed text, so a syntax error can only
  // be tested in text mode. Just the message is returned; the position is dropped, which lets both
  // modes share one expected text.
  auto result = mode == Mode::text ? from_text<Holder<T>>(body) : from_value<Holder<T>>(boost::json::parse(body));
  return result ? "(read)" : result.error().message;
}

// One row of the table. The plain function pointer selects an instantiation of message_of, so rows
// that read different types T fit in one array.
struct ScalarCase {
  std::string (*read)(const std::string&, Mode);
  std::string json;
  std::string message;
};

// The parameter pairs a row with a mode, so a row that fails in one mode only is reported as its
// own test.
class ScalarError : public ::testing::TestWithParam<std::tuple<ScalarCase, Mode>> {};

TEST_P(ScalarError, SameTextInBothModes) {
  const auto& [c, mode] = GetParam();
  // The JSON and the mode are streamed because the generated test names carry only indexes.
  EXPECT_EQ(c.read(c.json, mode), c.message) << c.json << (mode == Mode::text ? " (text)" : " (value)");
}

// A wrong JSON kind gives "invalid type"; an integer outside the target's range gives "invalid
// value". For u32, 4294967295 reads, 4294967296 is an invalid value, and 2.0 is an invalid type
// although it is a whole number, because its fraction makes it floating point. Each row must hold
// in both modes; a row that depends on the literal's spelling belongs in the text-only test below.
const ScalarCase kScalarCases[] = {
    {message_of<std::string>, "5", "invalid type: integer `5`, expected a string"},
    {message_of<std::string>, "-5", "invalid type: integer `-5`, expected a string"},
    {message_of<std::string>, "true", "invalid type: boolean `true`, expected a string"},
    {message_of<std::string>, "null", "invalid type: null, expected a string"},
    {message_of<std::string>, "[1]", "invalid type: sequence, expected a string"},
    {message_of<std::string>, "{}", "invalid type: map, expected a string"},
    {message_of<std::string>, "2.5", "invalid type: floating point `2.5`, expected a string"},
    {message_of<bool>, "\"true\"", "invalid type: string \"true\", expected a boolean"},
    {message_of<bool>, "0", "invalid type: integer `0`, expected a boolean"},
    {message_of<std::uint32_t>, "-1", "invalid value: integer `-1`, expected u32"},
    {message_of<std::uint32_t>, "4294967296", "invalid value: integer `4294967296`, expected u32"},
    {message_of<std::uint32_t>, "4294967295", "(read)"},
    {message_of<std::uint32_t>, "2.0", "invalid type: floating point `2.0`, expected u32"},
    {message_of<std::uint32_t>, "1e2", "invalid type: floating point `100.0`, expected u32"},
    {message_of<std::uint32_t>, "1e20", "invalid type: floating point `100000000000000000000.0`, expected u32"},
    {message_of<std::uint32_t>, "1e-7", "invalid type: floating point `0.0000001`, expected u32"},
    {message_of<std::uint32_t>, "\"2\"", "invalid type: string \"2\", expected u32"},
    {message_of<std::uint32_t>, "false", "invalid type: boolean `false`, expected u32"},
    {message_of<std::uint32_t>, "null", "invalid type: null, expected u32"},
    {message_of<std::uint16_t>, "65536", "invalid value: integer `65536`, expected u16"},
    {message_of<std::uint8_t>, "256", "invalid value: integer `256`, expected u8"},
    {message_of<std::uint64_t>, "18446744073709551615", "(read)"},
    {message_of<std::uint64_t>, "-1", "invalid value: integer `-1`, expected u64"},
    // Beyond u64 an integer literal is floating point.
    {message_of<std::uint64_t>, "18446744073709551616",
     "invalid type: floating point `18446744073709552000.0`, expected u64"},
    {message_of<std::int64_t>, "-9223372036854775808", "(read)"},
    {message_of<std::int64_t>, "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
    {message_of<std::int32_t>, "2147483648", "invalid value: integer `2147483648`, expected i32"},
    {message_of<std::int32_t>, "-2147483649", "invalid value: integer `-2147483649`, expected i32"},
    {message_of<double>, "\"1\"", "invalid type: string \"1\", expected f64"},
    {message_of<double>, "3", "(read)"},
    {message_of<std::vector<std::string>>, "null", "invalid type: null, expected a sequence"},
    {message_of<std::vector<std::string>>, "{}", "invalid type: map, expected a sequence"},
    {message_of<std::vector<std::string>>, "[\"a\",1]", "invalid type: integer `1`, expected a string"},
    {message_of<std::vector<std::string>>, "[]", "(read)"},
    {message_of<std::map<std::string, std::uint32_t>>, "[]", "invalid type: sequence, expected a map"},
    {message_of<std::map<std::string, std::uint32_t>>, R"({"a":1,"b":"2"})", "invalid type: string \"2\", expected u32"},
    {message_of<std::map<std::string, std::uint32_t>>, "{}", "(read)"},
    {message_of<std::optional<std::string>>, "null", "(read)"},
    {message_of<std::optional<std::string>>, "1", "invalid type: integer `1`, expected a string"},
    {message_of<Uuid>, "5", "invalid type: integer `5`, expected a formatted UUID string"},
    {message_of<Uuid>, "[]", "invalid type: sequence, expected a formatted UUID string"},
    {message_of<Timestamp>, "5", "invalid type: integer `5`, expected an RFC 3339 date-time string"},
    {message_of<boost::json::value>, "[1,{\"a\":null}]", "(read)"},
    {message_of<Triple>, "true", "invalid type: boolean `true`, expected struct Triple"},
    // What was found is quoted with escapes.
    {message_of<std::uint32_t>, R"("q\"b\\s\nn\rr\tt\u0000z\u001bE\u007f")",
     R"(invalid type: string "q\"b\\s\nn\rr\tt\0z\u{1b}E\u{7f}", expected u32)"},
    {message_of<std::uint32_t>, "\"\xc3\xa9\\u00e9\"", "invalid type: string \"\xc3\xa9\xc3\xa9\", expected u32"},
};

// Combine forms the product of rows and modes, so a new row is tested through both sources without
// further code.
INSTANTIATE_TEST_SUITE_P(Fields, ScalarError,
                         ::testing::Combine(::testing::ValuesIn(kScalarCases), ::testing::Values(Mode::text, Mode::value)));

// Runs in text mode alone, also because the malformed literals below would make Boost.JSON throw
// before the reader saw them.
TEST(Scalar, TextNumbersClassifiedAsLiterals) {
  // Only text keeps -0 apart from 0 and reports a number beyond the double range.
  EXPECT_EQ(message_of<std::uint32_t>("-0", Mode::text), "invalid type: floating point `-0.0`, expected u32");
  // Plain 0 is an integer and fits u32; the minus sign alone turned the literal above into
  // floating point.
  EXPECT_EQ(message_of<std::uint32_t>("0", Mode::text), "(read)");
  // One below the i64 minimum fits no integer type, so it becomes a double. The nearest double is
  // -9223372036854775808, and its shortest digits, padded with zeros, give the text expected here.
  EXPECT_EQ(message_of<std::int64_t>("-9223372036854775809", Mode::text),
            "invalid type: floating point `-9223372036854776000.0`, expected i64");
  // Overflow is an error even when a double is wanted, rather than a read of infinity.
  EXPECT_EQ(message_of<double>("1e400", Mode::text), "number out of range");
  EXPECT_EQ(message_of<double>("-1e400", Mode::text), "number out of range");
  // Underflow is no range error: the literal rounds to 0.0 and is then refused by u32 for its
  // kind.
  EXPECT_EQ(message_of<std::uint32_t>("1e-400", Mode::text), "invalid type: floating point `0.0`, expected u32");
  // Once a digit or a minus has begun a number, a broken rest is "invalid number". A plus or a
  // leading point cannot begin a JSON value, so those give "expected value".
  EXPECT_EQ(message_of<std::uint32_t>("1.", Mode::text), "invalid number");
  EXPECT_EQ(message_of<std::uint32_t>("-", Mode::text), "invalid number");
  EXPECT_EQ(message_of<std::uint32_t>("+1", Mode::text), "expected value");
  EXPECT_EQ(message_of<std::uint32_t>(".5", Mode::text), "expected value");
}

TEST(Scalar, ValuesReadBack) {
  auto h = from_text<Holder<std::string>>(R"({"v":"a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"})");
  ASSERT_TRUE(h) << h.error().text();
  EXPECT_EQ(h->v, "a\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80");

  // The result -1.25 is exact in binary, so comparing with plain equality is sound.
  auto d = from_text<Holder<double>>(R"({"v":-12.5e-1})");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->v, -1.25);
  // A double accepts an integer literal even where it must round: 2^64-1 becomes 2^64, and the
  // expected literal rounds the same way.
  auto big = from_text<Holder<double>>(R"({"v":18446744073709551615})");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->v, 18446744073709551615.0);

  // The lowest i64 has no positive counterpart in the type, so code that read the digits first and
  // negated afterwards would overflow here.
  auto i = from_value<Holder<std::int64_t>>(boost::json::parse(R"({"v":-9223372036854775808})"));
  ASSERT_TRUE(i);
  EXPECT_EQ(i->v, std::numeric_limits<std::int64_t>::min());
}

TEST(Scalar, MapKeepsTheLastOfARepeatedKeyAndWritesInKeyOrder) {
  // The second "b" replaces the first, so 3 wins over 1 and the map holds two entries, not three.
  auto h = from_text<Holder<std::map<std::string, std::uint32_t>>>(R"({"v":{"b":1,"a":2,"b":3}})");
  ASSERT_TRUE(h) << h.error().text();
  EXPECT_EQ((std::map<std::string, std::uint32_t>{{"a", 2}, {"b", 3}}), h->v);
  // The order comes from std::map, which iterates by key; the order of the input is not kept.
  EXPECT_EQ(to_text(*h).value(), R"({"v":{"a":2,"b":3}})");
}

TEST(Scalar, AnyValueKeepsNumberKindsAndSortsMembers) {
  // Members are out of order at two depths, b before a and z before y, so sorting just the outer
  // object would fail the comparison below.
  auto h = from_text<Holder<boost::json::value>>(R"({"v":{"b":1,"a":[-1,1.5,18446744073709551615],"c":{"z":0,"y":0}}})");
  ASSERT_TRUE(h) << h.error().text();
  EXPECT_EQ(to_text(*h).value(), R"({"v":{"a":[-1,1.5,18446744073709551615],"b":1,"c":{"y":0,"z":0}}})");
  // The reference points into h and stays valid only while h lives. The kinds are checked apart
  // from the text: -1 is int64, 1.5 is double, and 18446744073709551615 exceeds int64 and so is
  // uint64.
  const auto& a = h->v.as_object().at("a").as_array();
  EXPECT_TRUE(a[0].is_int64());
  EXPECT_TRUE(a[1].is_double());
  EXPECT_TRUE(a[2].is_uint64());
}

TEST(Scalar, ParseValueRepeatedKeysKeepTheLastValue) {
  // Without a second argument the members come out sorted by key.
  auto sorted = parse_value(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(sorted);
  EXPECT_EQ(to_text(*sorted).value(), R"({"a":2,"b":3})");
  // In written order a repeated key keeps its first place but takes its last value, so b stays in
  // front with 3.
  auto as_written = parse_value(R"({"b":1,"a":2,"b":3})", MemberOrder::as_written);
  ASSERT_TRUE(as_written);
  EXPECT_EQ(to_text(*as_written).value(), R"({"b":3,"a":2})");
  // The space in column 4 is skipped, and the error points at the second bracket in column 5.
  auto trailing = parse_value("[1] [2]");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().text(), "trailing characters at line 1 column 5");
  // The position is that of the closing bracket, not of the comma before it.
  auto comma = parse_value("[1,]");
  ASSERT_FALSE(comma);
  EXPECT_EQ(comma.error().text(), "trailing comma at line 1 column 4");
}

TEST(Scalar, ParseValueNamesWhatBreaksAContainer) {
  struct Case {
    std::string_view text;
    // The whole text including the position, so a changed column fails as well as a changed
    // message.
    std::string_view error;
  };
  // Columns count from one. At the end of input the position is the last character read, so "[1"
  // reports column 2; otherwise it is the offending character, so "[1 2]" reports the 2 in column
  // 4. Input that ends after a comma lacks a value, while input that ends before one lacks the
  // rest of the list or object.
  const Case cases[] = {
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[,1]", "expected value at line 1 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,,2]", "expected value at line 1 column 4"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"[{\"a\":[1,]}]", "trailing comma at line 1 column 10"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_value(c.text);
    // Stops the test here, because error() below needs a failed result.
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error().text(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace vuru::core::json::test
