// Base64 and JSON tools.
#include "core/toolbox/toolbox.hpp"

#include <gtest/gtest.h>

#include "core/toolbox/tool_helpers.hpp"
#include "core/toolbox/tools.hpp"
#include "tests/toolbox/toolbox_support.hpp"

namespace vuru::test::toolbox {
namespace {

// Input lengths 0 to 6 cover every remainder modulo 3, so no padding, one "=" and two "=" all
// occur. Each row runs both ways, and the decoder has to accept the padded and the bare form
// alike. Padding is on unless the options turn it off, as the first call shows by passing none.
TEST(Base64ToolTest, Rfc4648Vectors) {
  struct Case {
    std::string_view plain, padded, unpadded;
  };
  const Case cases[] = {{"", "", ""},           {"f", "Zg==", "Zg"},         {"fo", "Zm8=", "Zm8"},
                        {"foo", "Zm9v", "Zm9v"}, {"foob", "Zm9vYg==", "Zm9vYg"}, {"fooba", "Zm9vYmE=", "Zm9vYmE"},
                        {"foobar", "Zm9vYmFy", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    auto padded = tb::base64_codec("encode", make_request("base64", "encode", c.plain));
    ASSERT_TRUE(padded);
    EXPECT_EQ(padded->output, c.padded);
    // The count measures the text that was produced, not the input: "f" is one byte but reports 4.
    EXPECT_EQ(num(member(padded->data, "output_bytes")), static_cast<long long>(c.padded.size()));
    auto bare = tb::base64_codec("encode", make_request("base64", "encode", c.plain, "", R"({"padding":false})"));
    EXPECT_EQ(bare->output, c.unpadded);
    for (auto text : {c.padded, c.unpadded}) {
      auto decoded = tb::base64_codec("decode", make_request("base64", "decode", text));
      ASSERT_TRUE(decoded) << text;
      EXPECT_EQ(decoded->output, c.plain);
    }
  }
}

TEST(Base64ToolTest, AlphabetsAndStrictDecoding) {
  // FB FF splits into the six-bit groups 62, 63 and 60. The first two are the only values on which
  // the two alphabets differ, so these two bytes tell them apart: "-_" against "+/".
  auto url = tb::base64_codec("encode", make_request("base64", "", "\xfb\xff", "", R"({"variant":"url"})"));
  EXPECT_EQ(url->output, "-_8=");
  // The variant name is matched exactly. "URL" is not "url", so the standard alphabet is used, yet
  // the data still echoes the name as it was typed.
  auto typo = tb::base64_codec("encode", make_request("base64", "", "\xfb\xff", "", R"({"variant":"URL"})"));
  EXPECT_EQ(typo->output, "+/8=");
  EXPECT_EQ(member(typo->data, "variant").as_string(), "URL");

  const std::string_view bad = "Base64 内容无效或 Padding 不完整";
  // Decoding holds to the chosen alphabet: standard characters are refused under "url", and the
  // next check refuses URL characters under the default.
  EXPECT_EQ(failure_of(tb::base64_codec("decode", make_request("base64", "", "+/8=", "", R"({"variant":"url"})"))), bad);
  EXPECT_EQ(failure_of(tb::base64_codec("decode", make_request("base64", "", "-_8="))), bad);
  EXPECT_EQ(failure_of(tb::base64_codec("decode", make_request("base64", "", "Zm9v\nYmFy"))), bad);
  // Padding may be complete or absent, but not partial: "Zm9vYg" needs two "=" and has one here.
  EXPECT_EQ(failure_of(tb::base64_codec("decode", make_request("base64", "", "Zm9vYg="))), bad);
  EXPECT_EQ(failure_of(tb::base64_codec("decode", make_request("base64", "", "Zh=="))), bad);  // unused bits set
  // Whitespace is dropped at both ends only. The line break inside "Zm9v\nYmFy" above is an error.
  auto spaced = tb::base64_codec("decode", make_request("base64", "", " \n Zm9vYmE= \r\n"));
  EXPECT_EQ(spaced->output, "fooba");
  EXPECT_EQ(failure_of(tb::base64_codec("", make_request("base64"))), "Base64 操作模式无效");
}

TEST(Base64ToolTest, NonUtf8BytesBecomeADump) {
  // The letters of "test" have the values 45, 30, 44, 45, which pack into these three bytes. B5
  // cannot start a UTF-8 sequence, so the bytes cannot be returned as text and are written as a
  // hex dump instead.
  auto one = tb::base64_codec("decode", make_request("base64", "", "test"));  // b5 eb 2d
  ASSERT_TRUE(one);
  EXPECT_EQ(one->output, "00000000  B5 EB 2D");
  // The count follows the dump, 18 characters here, not the three decoded bytes.
  EXPECT_EQ(num(member(one->data, "output_bytes")), static_cast<long long>(one->output.size()));
  // Seventeen bytes are one more than a row holds, which forces a second row. Its offset is
  // written in hex, so 16 appears as 00000010.
  const std::string seventeen(17, '\xb5');
  EXPECT_EQ(tb::hex_dump_lines(seventeen),
            "00000000  B5 B5 B5 B5 B5 B5 B5 B5 B5 B5 B5 B5 B5 B5 B5 B5\n00000010  B5");
}

// Auto mode decodes whatever is valid Base64 and encodes the rest. "abcd" decodes to 69 B7 1D,
// which is not readable text, and is still decoded. "abcde" leaves one character over, whose six
// bits cannot fill a byte, and "!" is in no alphabet. A blank input trims to nothing, which counts
// as decodable.
TEST(Base64ToolTest, AutoChoosesByDecodability) {
  struct Case {
    std::string_view input, chosen;
  };
  for (const auto& c : {Case{"abcd", "decode"}, Case{"abcde", "encode"}, Case{"ab!d", "encode"}, Case{"  ", "decode"}}) {
    auto r = tb::base64_codec("auto", make_request("base64", "", c.input));
    ASSERT_TRUE(r) << c.input;
    EXPECT_EQ(member(r->data, "operation").as_string(), c.chosen) << c.input;
  }
}

TEST(JsonToolTest, FormatCompactSortTree) {
  const std::string_view doc = R"({"b":1,"a":[1,2]})";
  // Only "sort" orders the members; the other forms keep the order typed.
  const std::string as_typed = "{\n  \"b\": 1,\n  \"a\": [\n    1,\n    2\n  ]\n}";
  const std::string sorted = "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": 1\n}";
  // An empty operation formats, and "tree" returns the same text as "format".
  for (std::string_view op : {"", "format", "tree"}) {
    auto r = tb::transform_json(op, make_request("json", op, doc));
    ASSERT_TRUE(r) << op;
    EXPECT_EQ(r->output, as_typed) << op;
  }
  auto sort_out = tb::transform_json("sort", make_request("json", "sort", doc));
  EXPECT_EQ(sort_out->output, sorted);
  auto compact_out = tb::transform_json("compact", make_request("json", "", doc));
  EXPECT_EQ(compact_out->output, R"({"b":1,"a":[1,2]})");
  auto valid = tb::transform_json("validate", make_request("json", "", doc));
  EXPECT_EQ(valid->output, "JSON 有效");
  // Only the count that fits the root is filled in. For an object the array length is null, not
  // zero.
  EXPECT_EQ(compact(valid->data), R"({"array_length":null,"object_fields":2,"root_type":"object","valid":true})");
  EXPECT_EQ(tb::transform_json("format", make_request("json", "", "{}"))->output, "{}");
  EXPECT_EQ(tb::transform_json("format", make_request("json", "", "[[],{}]"))->output, "[\n  [],\n  {}\n]");
}

TEST(JsonToolTest, NumbersStringsAndDuplicates) {
  // The value of z is the largest unsigned 64-bit integer, which a double would round. JSON
  // requires the control character to stay escaped, while "/" and "é" are written as they are.
  const std::string_view doc = R"({"x":1.50,"y":1e2,"z":18446744073709551615,"n":-5,"s":"\u0001/é\"","x":2})";
  auto r = tb::transform_json("compact", make_request("json", "", doc));
  ASSERT_TRUE(r) << failure_of(r);
  // Of a repeated key the last value counts, at the key's first place.
  EXPECT_EQ(r->output, "{\"x\":2,\"y\":1e2,\"z\":18446744073709551615,\"n\":-5,\"s\":\"\\u0001/é\\\"\"}");
  auto sorted = tb::transform_json("sort", make_request("json", "", doc));
  EXPECT_EQ(sorted->output,
            "{\n  \"n\": -5,\n  \"s\": \"\\u0001/é\\\"\",\n  \"x\": 2,\n  \"y\": 1e2,\n  \"z\": 18446744073709551615\n}");
}

// No operation changes a number's text: trailing zeros, exponents, negative zero and integers
// beyond 64 bits stay as typed, at the root, in arrays and in objects.
TEST(JsonToolTest, EveryOperationKeepsEachNumbersText) {
  // Each text would change if it passed through a number type: 1.50 would lose its zero, 1E+3 its
  // spelling, and the 30-digit integer its low digits. 12345678901234567890 fits an unsigned
  // 64-bit integer but not a signed one.
  const std::string_view numbers[] = {"1.50", "1e3", "1E+3", "-0", "-0.0", "0.1000", "2.5e-10",
                                      "12345678901234567890", "-98765432109876543210", "123456789012345678901234567890"};
  for (std::string_view number : numbers) {
    SCOPED_TRACE(number);
    const std::string n(number);
    struct Case {
      std::string op, input, output;
    };
    // The rows place the number at the root, between spaces, in an array and in an object, because
    // each position is written separately in the expected text. The two object rows differ only in
    // the operation, so they also show that sorting moves a member without touching its number.
    const Case cases[] = {
        {"format", n, n},
        {"compact", " " + n + " ", n},
        {"sort", n, n},
        {"tree", n, n},
        {"compact", "[ " + n + " , {\"k\" : " + n + "} ]", "[" + n + ",{\"k\":" + n + "}]"},
        {"format", "{\"b\":" + n + ",\"a\":[" + n + "]}", "{\n  \"b\": " + n + ",\n  \"a\": [\n    " + n + "\n  ]\n}"},
        {"sort", "{\"b\":" + n + ",\"a\":[" + n + "]}", "{\n  \"a\": [\n    " + n + "\n  ],\n  \"b\": " + n + "\n}"},
    };
    for (const auto& c : cases) {
      auto r = tb::transform_json(c.op, make_request("json", c.op, c.input));
      ASSERT_TRUE(r) << c.op << " " << c.input << ": " << failure_of(r);
      EXPECT_EQ(r->output, c.output) << c.op << " " << c.input;
    }
  }
}

TEST(JsonToolTest, RootKinds) {
  struct Case {
    std::string_view doc, type;
  };
  for (const auto& c : {Case{"\"s\"", "string"}, Case{"3", "number"}, Case{"true", "boolean"}, Case{"null", "null"}}) {
    auto r = tb::transform_json("validate", make_request("json", "", c.doc));
    EXPECT_EQ(member(r->data, "root_type").as_string(), c.type);
    EXPECT_TRUE(member(r->data, "object_fields").is_null());
    EXPECT_TRUE(member(r->data, "array_length").is_null());
  }
  // Only the top level is counted: the nested objects add nothing to the 3.
  auto array = tb::transform_json("validate", make_request("json", "", R"([1,{"a":{"b":1}},3])"));
  EXPECT_EQ(num(member(array->data, "array_length")), 3);
}

TEST(JsonToolTest, ParseFailuresCarryLineAndColumn) {
  struct Case {
    std::string_view doc, message;
  };
  // Lines and columns count from 1, so "{} []" fails at column 4, the "[". Empty input has no
  // character to point at and reports column 0. The position appears twice, in the translated
  // prefix and in the parser's own text.
  const Case cases[] = {
      {"", "JSON 第 1 行，第 0 列：EOF while parsing a value at line 1 column 0"},
      {"{} []", "JSON 第 1 行，第 4 列：trailing characters at line 1 column 4"},
      {"{\n  \"a\" 1}", "JSON 第 2 行，第 7 列：expected `:` at line 2 column 7"},
      {"[1,]", "JSON 第 1 行，第 4 列：trailing comma at line 1 column 4"},
  };
  // The operation is invalid in every row, yet the parse error is what comes back: the document is
  // parsed before the operation is looked at. The last check of this test shows the operation
  // error once the document is valid.
  for (const auto& c : cases) EXPECT_EQ(failure_of(tb::transform_json("bogus", make_request("json", "", c.doc))), c.message);
  EXPECT_TRUE(tb::transform_json("format", make_request("json", "", "{}  \n\r\n")));
  EXPECT_EQ(failure_of(tb::transform_json("bogus", make_request("json", "", "{}"))), "JSON 操作无效");
}

TEST(JsonToolTest, NestingLimit) {
  // The limit lies between these two depths: 127 nested arrays pass and 128 are refused.
  const std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(tb::transform_json("compact", make_request("json", "", ok)));
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_NE(failure_of(tb::transform_json("compact", make_request("json", "", deep))).find("recursion limit exceeded"),
            std::string::npos);
}

}  // namespace
}  // namespace vuru::test::toolbox
