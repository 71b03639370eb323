// The YAML reader: core-schema scalars, keys as text, and the bounds on nesting and on alias
// expansion (the alias bomb).

#include "core/document_exchange/yaml_reader.hpp"

#include <gtest/gtest.h>

#include "core/document_exchange/import_pipeline.hpp"
#include "core/json/writer.hpp"
#include "tests/document_exchange/support.hpp"

namespace vuru::core::document_exchange {
namespace {

using testing::repeated;

std::string yaml_json(std::string_view text) {
  auto parsed = parse_yaml(text);
  if (!parsed) return "<error> " + parsed.error();
  std::string out;
  json::Writer writer(out);
  writer.any(*parsed);
  return out;
}

TEST(YamlReader, ScalarsFollowTheCoreSchema) {
  struct Case {
    std::string yaml;
    std::string json;
  };
  const Case cases[] = {
      {"v: ~", R"({"v":null})"},          {"v: null", R"({"v":null})"},        {"v: NULL", R"({"v":null})"},
      {"v:", R"({"v":null})"},            {"v: 'null'", R"({"v":"null"})"},    {"v: True", R"({"v":true})"},
      {"v: FALSE", R"({"v":false})"},     {"v: yes", R"({"v":"yes"})"},         {"v: on", R"({"v":"on"})"},
      {"v: 010", R"({"v":10})"},          {"v: 0o17", R"({"v":15})"},           {"v: 0x1F", R"({"v":31})"},
      {"v: +5", R"({"v":5})"},            {"v: -7", R"({"v":-7})"},             {"v: -0", R"({"v":-0.0})"},
      {"v: 1.5", R"({"v":1.5})"},         {"v: .5", R"({"v":0.5})"},            {"v: 1e3", R"({"v":1E3})"},
      {"v: 1_000", R"({"v":"1_000"})"},   {"v: .inf", R"({"v":".inf"})"},       {"v: .nan", R"({"v":".nan"})"},
      {"v: \"5\"", R"({"v":"5"})"},       {"v: !!str 5", R"({"v":"5"})"},       {"v: !!int \"7\"", R"({"v":7})"},
      {"v: 18446744073709551615", R"({"v":18446744073709551615})"},
      {"v: 18446744073709551616", R"({"v":1.8446744073709552E19})"},
      {"v: 2001-01-01", R"({"v":"2001-01-01"})"},
      {"200: ok\n'300': x\n~: n\ntrue: t", R"({"200":"ok","300":"x","true":"t","~":"n"})"},
      {"b: 1\na: 2\nb: 3", R"({"a":2,"b":3})"},
      {"- [a, {k: v}]\n- |\n  text\n", R"([["a",{"k":"v"}],"text\n"])"},
      {"# only a comment\n", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    std::string expected = c.json;
    // The compact writer's own form of doubles.
    if (c.json.find("1E3") != std::string::npos) expected = yaml_json("v: 1000.0");
    if (c.json.find("1.8446744073709552E19") != std::string::npos) expected = yaml_json("v: 1.8446744073709552e19");
    EXPECT_EQ(yaml_json(c.yaml), expected);
  }
}

// A CR on its own breaks a line as LF and CR LF do, in every place a line break can stand.
TEST(YamlReader, EveryLineBreakFormEndsALine) {
  struct Case {
    std::string yaml;
    std::string json;
  };
  const Case cases[] = {
      {"a: 1\rb: 2\r", R"({"a":1,"b":2})"},
      {"a: 1\r\nb: 2\r\n", R"({"a":1,"b":2})"},
      {"a: 1\r\rb: 2", R"({"a":1,"b":2})"},
      {"a:\r  - x\r  - y\r", R"({"a":["x","y"]})"},
      {"a: |\r  one\r  two\rb: 3", R"({"a":"one\ntwo\n","b":3})"},
      {"a: \"x\ry\"", R"({"a":"x y"})"},
      {"a: \"x\r\ry\"", R"({"a":"x\ny"})"},
      {"# note\ra: 1", R"({"a":1})"},
      {"a: 'p\r  q'\r", R"({"a":"p q"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    EXPECT_EQ(yaml_json(c.yaml), c.json);
  }
  // A message's line counts lone CRs as line breaks.
  EXPECT_NE(yaml_json("a: 1\rb: [2\r").find("at line 3 column 1"), std::string::npos) << yaml_json("a: 1\rb: [2\r");
}

TEST(YamlReader, RefusesWhatTheJsonModelCannotHold) {
  for (std::string_view text : {"? [a]\n: 1\n", "? {a: 1}\n: 1\n", "a: *missing\n", "a: 1\n---\nb: 2\n", "a: \"\xFF\"\n",
                                "a: [1, 2\n", "a: b: c\n"}) {
    auto parsed = parse_yaml(text);
    EXPECT_FALSE(parsed) << text;
  }
}

std::string nested_sequences(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(YamlReader, NestingBoundCountsExpandedAliases) {
  EXPECT_TRUE(parse_yaml(nested_sequences(kMaxYamlNesting)));
  EXPECT_FALSE(parse_yaml(nested_sequences(kMaxYamlNesting + 1)));
  // The JSON reader has the same bound.
  EXPECT_TRUE(json::parse_value(nested_sequences(kMaxYamlNesting)));
  EXPECT_FALSE(json::parse_value(nested_sequences(kMaxYamlNesting + 1)));
  // An anchored subtree of depth 100 is fine alone but not placed 100 levels down.
  const std::string deep = nested_sequences(100);
  EXPECT_TRUE(parse_yaml("a: &x " + deep + "\nb: *x\n"));
  const std::string holder = "a: &x " + deep + "\nb: " + std::string(100, '[') + "*x" + std::string(100, ']') + "\n";
  auto refused = parse_yaml(holder);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("nesting"), std::string::npos) << refused.error();
}

TEST(YamlReader, AliasBombIsRefusedWithinTheNodeBudget) {
  // Nine levels of ten aliases each: about 10^9 nodes from a few hundred bytes.
  std::string bomb = "l0: &l0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int level = 1; level <= 9; ++level) {
    const std::string prev = "*l" + std::to_string(level - 1);
    bomb += "l" + std::to_string(level) + ": &l" + std::to_string(level) + " [";
    for (int i = 0; i < 10; ++i) bomb += (i == 0 ? "" : ", ") + prev;
    bomb += "]\n";
  }
  bomb = "openapi: 3.0.0\npaths: {}\n" + bomb;
  while (bomb.size() < 4096) bomb += "# padding\n";
  ASSERT_LE(bomb.size(), 4200u);
  auto result = import_document_bytes(testing::kTestProject, bomb, ImportFormat::yaml);
  EXPECT_EQ(testing::code_of(result), "DOCUMENT_IMPORT_YAML_INVALID");
  EXPECT_NE(testing::message_of(result).find("too many nodes"), std::string::npos) << testing::message_of(result);
  // A modest use of aliases is fine.
  EXPECT_TRUE(parse_yaml("a: &a [1, 2]\nb: [*a, *a]\n"));
}

// "name: &name [prev x10]" levels over a list of ten scalars: level k holds about 10^(k+1) nodes.
std::string alias_levels(int levels) {
  std::string text = "l0: &l0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int level = 1; level <= levels; ++level) {
    const std::string prev = "*l" + std::to_string(level - 1);
    text += "l" + std::to_string(level) + ": &l" + std::to_string(level) + " [";
    for (int i = 0; i < 10; ++i) text += (i == 0 ? "" : ", ") + prev;
    text += "]\n";
  }
  return text;
}

TEST(YamlReader, SmallTextsCannotExpandFar) {
  const std::string big_scalar(64 * 1024, 'v');
  struct Case {
    const char* name;
    std::string yaml;
  };
  const Case cases[] = {
      // Six aliases of a 10^6-node anchor: 8 M nodes from a few hundred bytes, within the fixed cap.
      {"six aliases of a million nodes", alias_levels(5) + "a: [*l5, *l5, *l5, *l5, *l5, *l5]\n"},
      {"nine levels of ten aliases", alias_levels(9)},
      // Few nodes, but each alias copies 64 KiB of text.
      {"aliased long scalar", "s: &s " + big_scalar + "\nl: [" + repeated("*s, ", 2000) + "*s]\n"},
      {"aliased long key", "k: &k " + big_scalar + "\nl: [" + repeated("{*k : 1}, ", 2000) + "{*k : 1}]\n"},
      // 1,000 scalars aliased 400 times: about 125 nodes per input byte.
      {"fan-out just over the budget", "a: &a [" + repeated("1,", 999) + "1]\nb: [" + repeated("*a,", 399) + "*a]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = import_document_bytes(testing::kTestProject, "openapi: 3.0.0\npaths: {}\n" + c.yaml, ImportFormat::yaml);
    EXPECT_EQ(testing::code_of(result), "DOCUMENT_IMPORT_YAML_INVALID");
    EXPECT_NE(testing::message_of(result).find("document expands to too"), std::string::npos) << testing::message_of(result);
  }
}

TEST(YamlReader, OrdinaryAliasesStillImport) {
  // About 45 nodes per input byte.
  EXPECT_TRUE(parse_yaml("a: &a [" + repeated("1,", 999) + "1]\nb: [" + repeated("*a,", 99) + "*a]\n"));
  // Shared responses and parameters, as hand-written descriptions use them.
  std::string yaml =
      "openapi: 3.0.3\ninfo: {title: Shared, version: '1'}\n"
      "x-common:\n  ok: &ok\n    description: ok\n    content:\n      application/json:\n"
      "        schema: {type: object, properties: {id: {type: string}, name: {type: string}}}\n"
      "        example: {id: 'a-1', name: first}\n"
      "  page: &page {name: page, in: query, schema: {type: integer}, example: 1}\n"
      "paths:\n";
  for (int i = 0; i < 200; ++i) {
    yaml += "  /items" + std::to_string(i) + ":\n    get:\n      tags: [items]\n"
            "      parameters: [*page]\n      responses: {'200': *ok}\n";
  }
  auto result = import_document_bytes(testing::kTestProject, yaml, ImportFormat::yaml);
  ASSERT_TRUE(result) << testing::message_of(result);
  EXPECT_EQ(count_document_lists(result->document).operations, 200u);
  const auto& first = result->document.at("operations").as_array().front();
  EXPECT_EQ(first.at("query_fields").as_array().size(), 1u);
  EXPECT_EQ(first.at("examples").as_array().front().at("response").at("body"), testing::parse(R"({"id":"a-1","name":"first"})"));
}

}  // namespace
}  // namespace vuru::core::document_exchange
