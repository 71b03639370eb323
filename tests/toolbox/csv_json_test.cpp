/*
 * Checks both directions of the CSV and JSON conversion by sending whole requests through the
 * dispatcher. Each test feeds a table of inputs and options to the csv helper and compares the
 * converted text, the summary data or the failure message. Together the tables fix how cells get
 * their types, which dialects are read, how objects turn into columns, and which error wins when
 * several apply.
 */
#include "core/toolbox/toolbox.hpp"

#include <gtest/gtest.h>

#include "tests/toolbox/toolbox_support.hpp"

namespace vuru::test::toolbox {
namespace {

// Options are JSON text. The default is a JSON null, which leaves every setting at the tool's own
// default.
core::CoreResult<tb::ToolboxExecuteResponse> csv(std::string_view operation, std::string_view input,
                                                 std::string_view options = "null") {
  return run(make_request("csv_json", operation, input, "", options));
}

// The keys of each object are sorted, while the headers in the data keep the order of the file.
TEST(CsvJsonTest, CsvRowsBecomeKeySortedObjects) {
  auto response = csv("csv_to_json", "b,a\n1,2\n");
  ASSERT_TRUE(response) << failure_of(response);
  EXPECT_EQ(response->output, "[\n  {\n    \"a\": 2,\n    \"b\": 1\n  }\n]");
  EXPECT_EQ(compact(response->data), R"({"column_count":2,"headers":["b","a"],"row_count":1})");
  EXPECT_TRUE(response->warnings.empty());
}

TEST(CsvJsonTest, TypeInference) {
  struct Case {
    const char* cell;
    const char* json;
  };
  // Inference ignores surrounding blanks, but a cell that stays text keeps them, as "  x " does.
  // Integers hold up to the signed 64-bit limits, and one past the upper limit becomes a double.
  // 1e400 is too large for a double and stays text, as do NaN and inf, which JSON cannot write as
  // numbers.
  const Case cases[] = {
      {" 42 ", "42"},       {"007", "7"},          {"+5", "5"},          {"-12", "-12"},
      {"1e3", "1000.0"},    {"1.5", "1.5"},        {".5", "0.5"},        {"TRUE", "true"},
      {"False", "false"},   {"Null", "null"},      {"NaN", "\"NaN\""},   {"inf", "\"inf\""},
      {"", "\"\""},         {"  x ", "\"  x \""},  {"0x10", "\"0x10\""}, {"1e400", "\"1e400\""},
      {"9223372036854775807", "9223372036854775807"},
      {"9223372036854775808", "9.223372036854776e18"},
      {"-9223372036854775808", "-9223372036854775808"},
  };
  for (const auto& c : cases) {
    // The cell is quoted so that blanks and the empty string arrive as a real field; an unquoted
    // empty cell would be a blank line, which the reader skips. Quoting does not turn inference
    // off: " 42 " still becomes 42.
    auto response = csv("csv_to_json", std::string("v\n\"") + c.cell + "\"\n");
    ASSERT_TRUE(response) << c.cell << ": " << failure_of(response);
    EXPECT_EQ(response->output, std::string("[\n  {\n    \"v\": ") + c.json + "\n  }\n]") << c.cell;
  }
  auto as_text = csv("csv_to_json", "a,b\ntrue,1\n", R"({"infer_types":false})");
  ASSERT_TRUE(as_text);
  EXPECT_EQ(compact(boost::json::parse(as_text->output)), R"([{"a":"true","b":"1"}])");
}

TEST(CsvJsonTest, DialectWhenReading) {
  struct Case {
    const char* input;
    const char* options;
    const char* rows;
  };
  // A blank line is skipped and a byte order mark is not part of the first header. Only the first
  // byte of the delimiter counts, so "||" acts as "|", and a delimiter that is not a string falls
  // back to the comma. Under a repeated header the later cell wins. The mark's literal is split
  // from the "a" because a hex escape would otherwise take the letter in as another digit.
  const Case cases[] = {
      {"a,b\r\n1,2\r\n\r\n3,4", "null", R"([{"a":1,"b":2},{"a":3,"b":4}])"},
      {"\xEF\xBB\xBF" "a\n1\n", "null", R"([{"a":1}])"},
      {"a,b\n\"x,\"\"y\"\"\n\",2\n", "null", R"([{"a":"x,\"y\"\n","b":2}])"},
      {"a;b\n1;2\n", R"({"delimiter":";"})", R"([{"a":1,"b":2}])"},
      {"a|b\n1|2\n", R"({"delimiter":"||"})", R"([{"a":1,"b":2}])"},
      {"a\tb\n1\t2\n", R"({"delimiter":"\t"})", R"([{"a":1,"b":2}])"},
      {"a,b\n1,2\n", R"({"delimiter":5})", R"([{"a":1,"b":2}])"},
      {"id,name,id\n1,x,3\n", "null", R"([{"id":3,"name":"x"}])"},
      {"a,b\n", "null", "[]"},
  };
  for (const auto& c : cases) {
    auto response = csv("csv_to_json", c.input, c.options);
    ASSERT_TRUE(response) << c.input << ": " << failure_of(response);
    // Parsing and compacting first leaves indentation out of the comparison.
    EXPECT_EQ(compact(boost::json::parse(response->output)), c.rows) << c.input;
  }
  // The summary describes the file, not the objects: three columns with "id" listed twice,
  // although each object has only two keys.
  auto repeated = csv("csv_to_json", "id,name,id\n1,x,3\n");
  EXPECT_EQ(compact(repeated->data), R"({"column_count":3,"headers":["id","name","id"],"row_count":1})");
  // Input without even a header is a success with no rows.
  auto empty = csv("csv_to_json", "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->output, "[]");
  EXPECT_EQ(compact(empty->data), R"({"column_count":0,"headers":[],"row_count":0})");
}

TEST(CsvJsonTest, JsonArraysBecomeCsv) {
  // The columns are the sorted union of the keys of all objects, and a key that an object lacks
  // leaves an empty cell. The second object has only "c", which gives ",,true".
  auto response = csv("json_to_csv", R"([{"b":1,"a":"x,y"},{"c":true}])");
  ASSERT_TRUE(response) << failure_of(response);
  EXPECT_EQ(response->output, "a,b,c\n\"x,y\",1,\n,,true\n");
  EXPECT_EQ(compact(response->data), R"({"column_count":3,"headers":["a","b","c"],"row_count":2})");

  struct Case {
    const char* input;
    const char* options;
    const char* csv;
  };
  // Nested values are written as compact JSON with sorted keys, and CSV then doubles their quotes.
  // Null becomes an empty cell, and 1.0 keeps its fraction. A record whose whole text would be
  // empty is written as a quoted empty field, both for "[]" and for a single empty string, so its
  // line is not blank.
  const Case cases[] = {
      {"[]", "null", "\"\"\n"},
      {R"([{"m":{"z":1,"a":[1,2]}}])", "null", "m\n\"{\"\"a\"\":[1,2],\"\"z\"\":1}\"\n"},
      {R"([{"n":null,"d":1.0,"e":0.1,"q":"say \"hi\"","l":"two\nlines"}])", "null",
       "d,e,l,n,q\n1.0,0.1,\"two\nlines\",,\"say \"\"hi\"\"\"\n"},
      {R"([{"a":1,"b":2}])", R"({"delimiter":";"})", "a;b\n1;2\n"},
      {R"([{"a":""}])", "null", "a\n\"\"\n"},
  };
  for (const auto& c : cases) {
    auto r = csv("json_to_csv", c.input, c.options);
    ASSERT_TRUE(r) << c.input << ": " << failure_of(r);
    EXPECT_EQ(r->output, c.csv) << c.input;
  }
}

TEST(CsvJsonTest, Failures) {
  struct Case {
    const char* operation;
    const char* input;
    const char* options;
    const char* message;  // the whole message, or its start when it ends in "："
  };
  // The first row has both an unknown operation and an empty delimiter, and the delimiter is
  // reported. Rows longer or shorter than the header are errors and are not padded or cut. In the
  // last row the header is split after "a" at byte EF, so the second name starts with BC, which is
  // not valid UTF-8.
  const Case cases[] = {
      {"bad", "a", R"({"delimiter":""})", "CSV 分隔符不能为空"},
      {"csv_to_yaml", "a", "null", "CSV / JSON 转换模式无效"},
      {"csv_to_json", "a,b\n1,2,3\n", "null", "CSV 行解析失败："},
      {"csv_to_json", "a,b\n1\n", "null", "CSV 行解析失败："},
      {"json_to_csv", "[1,", "null", "JSON 无效："},
      {"json_to_csv", R"({"a":1})", "null", "JSON → CSV 要求根节点为数组"},
      {"json_to_csv", R"([{"a":1},2])", "null", "JSON 数组中的每一项都必须是对象"},
      {"json_to_csv", R"([{"a":[1]}])", R"({"nested_mode":"reject"})", "JSON 包含嵌套对象或数组，请选择“编码为 JSON 字符串”"},
      // A full-width comma as delimiter: its lead byte splits the text and breaks the UTF-8.
      {"json_to_csv", R"([{"a":1,"b":2}])", R"({"delimiter":"，"})", "CSV 输出不是 UTF-8"},
      {"csv_to_json", "a，b\n1，2\n", R"({"delimiter":"，"})", "CSV 表头无效："},
  };
  for (const auto& c : cases) {
    const std::string failure = failure_of(csv(c.operation, c.input, c.options));
    const std::string_view expected = c.message;
    // A message ending in the full-width colon is followed by detail from the parser. The detail
    // must be there, but its wording is left open.
    if (expected.ends_with("：")) {
      EXPECT_TRUE(failure.starts_with(expected) && failure.size() > expected.size()) << c.input << ": " << failure;
    } else {
      EXPECT_EQ(failure, expected) << c.input;
    }
  }
  // One column of full-width commas converts (no record holds the delimiter's lead byte elsewhere).
  EXPECT_TRUE(csv("json_to_csv", R"([{"a":1}])", R"({"delimiter":"，"})"));
}

}  // namespace
}  // namespace vuru::test::toolbox
