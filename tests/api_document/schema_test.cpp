// JSON Schema checks and the `$ref` walk.

#include "core/api_document/schema.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json/json.hpp"

namespace vuru::core::api_document {
namespace {

// The parse result is unwrapped at once, so the texts in the tables must be well-formed JSON, and
// a refusal seen by a test comes from the schema function under test.
boost::json::value schema_parse(std::string_view text) { return json::parse_value(text).value(); }

// Success becomes an empty string, which lets one message column in a table stand for both
// outcomes. A failure has to hold errors::ApiDocument, since its message is read directly.
std::string schema_failure_of(const CoreResult<void>& r) {
  if (r) return "";
  return r.error().get_if<errors::ApiDocument>()->message;
}

// Two levels around a leaf L give {"properties":{"p":{"properties":{"p":L}}}}. Each level closes
// two braces, one for the map of properties and one for the schema around it.
std::string schema_nested_properties(int levels, std::string_view leaf) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += R"({"properties":{"p":)";
  text += leaf;
  for (int i = 0; i < levels; ++i) text += "}}";
  return text;
}

// Two levels give {"not":{"not":true}}, so the innermost schema, true, sits at a depth equal to
// the number of levels when counting starts at 0.
std::string schema_nested_not(int levels) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += R"({"not":)";
  text += "true";
  for (int i = 0; i < levels; ++i) text += "}";
  return text;
}

TEST(SchemaCheck, Table) {
  // The space and the slash make the lookup depend on decoding: Order%20Item has to become "Order
  // Item" and a~1b has to become "a/b" before either is found.
  const ModelNameSet names = {"User", "Order Item", "a/b"};
  struct Case {
    std::string schema;
    // Empty when the schema is accepted.
    std::string message;
  };
  // A reference is cut to its model name, so User/properties/id needs only User to exist, and %20
  // decodes to a blank name, which counts as empty. Names are case-sensitive, hence the refusal of
  // user. Keywords beside a valid $ref are still checked, as the bogus type shows, whereas an
  // unknown keyword such as x-foo is not entered. The last two rows sit on either side of the
  // limit: a depth of 64 passes and 65 does not.
  const Case cases[] = {
      {"true", ""},
      {"{}", ""},
      {R"({"enum":[1],"x-foo":{"$ref":3}})", ""},
      {R"({"properties":{"a":null}})", "JSON Schema 节点必须是对象或布尔值"},
      {R"({"properties":{"a":[1]}})", "JSON Schema 节点必须是对象或布尔值"},
      {R"({"type":["string","null"]})", ""},
      {R"({"type":[]})", "JSON Schema type 无效"},
      {R"({"type":["String"]})", "JSON Schema type 无效"},
      {R"({"type":"date"})", "JSON Schema type 无效"},
      {R"({"type":1})", "JSON Schema type 无效"},
      {R"({"items":[{}]})", "JSON Schema items 必须是对象或布尔值"},
      {R"({"additionalProperties":false})", ""},
      {R"({"required":"id"})", "JSON Schema required 必须是数组"},
      {R"({"required":[1]})", "JSON Schema required 只能包含字段名称字符串"},
      {R"({"allOf":{}})", "JSON Schema allOf 必须是数组"},
      {R"({"$defs":[]})", "JSON Schema $defs 必须是对象"},
      {R"({"$ref":"#/definitions/User"})", "JSON Schema 只能引用当前文档的数据模型"},
      {R"({"$ref":"other.json#/components/schemas/User"})", "JSON Schema 只能引用当前文档的数据模型"},
      {R"({"$ref":"#/components/schemas/"})", "JSON Schema 数据模型引用不能为空"},
      {R"({"$ref":"#/components/schemas/Order%20Item"})", ""},
      {R"({"$ref":"#/components/schemas/a~1b"})", ""},
      {R"({"$ref":"#/components/schemas/User/properties/id"})", ""},
      {R"({"$ref":"#/components/schemas/a~2b"})", "JSON Schema 引用包含无效 JSON Pointer 转义"},
      {R"({"$ref":"#/components/schemas/%FF"})", "JSON Schema 数据模型引用编码无效"},
      {R"({"$ref":"#/components/schemas/%20"})", "JSON Schema 数据模型引用不能为空"},
      {R"({"$ref":"#/components/schemas/user"})", "JSON Schema 引用了不存在的数据模型 user"},
      {R"({"$ref":"#/components/schemas/User","type":"object","properties":{"a":{"type":"bogus"}}})",
       "JSON Schema type 无效"},
      {R"({"$ref":5})", "JSON Schema $ref 必须是字符串"},
      {schema_nested_not(64), ""},
      {schema_nested_not(65), "JSON Schema 嵌套层级不能超过 64 层"},
  };
  for (const auto& c : cases) {
    // The nested rows run to more than 500 characters, so the trace shows just their start.
    SCOPED_TRACE(c.schema.substr(0, 100));
    EXPECT_EQ(schema_failure_of(validate_json_schema(schema_parse(c.schema), names, 0)), c.message);
  }
}

TEST(SchemaRefs, WalkCollectsEverywhereButDataAndCountsArrays) {
  ModelRefMap refs;
  // The reference under example is data and must not be collected. The one under x-vendor must be,
  // although validate_json_schema passes over unknown keywords; the walk thus covers more than the
  // check does.
  const auto schema = schema_parse(
      R"({"example":{"$ref":"#/components/schemas/Example"},"items":{"$ref":"#/components/schemas/Order"},)"
      R"("x-vendor":{"$ref":"#/components/schemas/Vendor"},)"
      R"("allOf":[{"$ref":"#/components/schemas/Order%20Line"},{"$ref":"#/components/schemas/Order/x"}]})");
  ASSERT_TRUE(collect_model_refs(schema, refs, 0));
  // Four references lie outside the example, but two of them name Order, which leaves three
  // entries.
  ASSERT_EQ(refs.size(), 3u);
  // Members are walked in key order ("allOf" before "items"); the first reference of a name wins.
  EXPECT_EQ(refs.at("Order"), "#/components/schemas/Order/x");
  // The key is the decoded name, while the value keeps the reference text as written, with its
  // %20.
  EXPECT_EQ(refs.at("Order Line"), "#/components/schemas/Order%20Line");
  EXPECT_TRUE(refs.contains("Vendor"));
  EXPECT_FALSE(refs.contains("Example"));

  ModelRefMap bad;
  EXPECT_EQ(schema_failure_of(collect_model_refs(schema_parse(R"({"$ref":1})"), bad, 0)), "JSON Schema $ref 必须是字符串");

  // 32 levels of properties put the leaf's type text at depth 65 for the walk, 32 for the check.
  const ModelNameSet none;
  // The walk counts each properties map as a level of its own, so every nesting costs it two
  // levels and the leaf object lies at 64. The check counts schemas only and reaches 32.
  const auto deep = schema_parse(schema_nested_properties(32, R"({"type":"string"})"));
  EXPECT_EQ(schema_failure_of(validate_json_schema(deep, none, 0)), "");
  ModelRefMap deep_refs;
  EXPECT_EQ(schema_failure_of(collect_model_refs(deep, deep_refs, 0)), "JSON Schema 嵌套层级不能超过 64 层");
  // One nesting fewer puts the leaf object at 62 and its type text at 63, within the limit.
  ModelRefMap shallow_refs;
  EXPECT_EQ(schema_failure_of(collect_model_refs(schema_parse(schema_nested_properties(31, R"({"type":"string"})")), shallow_refs, 0)),
            "");
}

TEST(SchemaRefs, DataHoldsTextNotReferences) {
  struct Case {
    std::string schema;
    std::string failure;
    std::string collected;  // the names collected, in order, joined by ","
  };
  // The same kind of target is used in both roles. As data, #/x/Y is neither collected nor
  // refused; in a schema position, such as a property or items, it is refused for not naming a
  // model. What decides is the place of the $ref in the schema, not its text.
  const Case cases[] = {
      // Under the data keywords a "$ref" member, valid or not, is an instance value.
      {R"({"example":{"$ref":"#/components/examples/pet"}})", "", ""},
      {R"({"examples":[{"$ref":"#/components/examples/pet"},{"$ref":5}]})", "", ""},
      {R"({"default":{"$ref":"#/x/Y"},"enum":[{"$ref":"#/x/Y"}],"const":{"a":[{"$ref":"#/x"}]}})", "", ""},
      {R"({"items":{"type":"object","example":{"$ref":"#/x"},"properties":{"p":{"$ref":"#/components/schemas/P"}}}})",
       "", "P"},
      // In maps of named schemas the keys are names: a property may be called "example" or "$ref".
      {R"({"properties":{"example":{"$ref":"#/components/schemas/E"},"enum":{"$ref":"#/components/schemas/N"}}})",
       "", "E,N"},
      {R"({"properties":{"$ref":{"type":"string"}},"$defs":{"default":{"$ref":"#/components/schemas/D"}}})", "", "D"},
      {R"({"patternProperties":{"const":{"$ref":"#/components/schemas/C"}}})", "", "C"},
      // A schema still refers only to models.
      {R"({"items":{"$ref":"#/components/examples/pet"}})", "JSON Schema 只能引用当前文档的数据模型", ""},
      {R"({"properties":{"p":{"$ref":"#/x/Y"}}})", "JSON Schema 只能引用当前文档的数据模型", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.schema);
    ModelRefMap refs;
    EXPECT_EQ(schema_failure_of(collect_model_refs(schema_parse(c.schema), refs, 0)), c.failure);
    // After a failure the map may hold whatever was gathered before the walk stopped, so its
    // content is compared for accepted schemas only.
    if (!c.failure.empty()) continue;
    std::string names;
    // Iteration yields the names sorted: the enum property is walked before example, yet the
    // expected text is "E,N".
    for (const auto& [name, ref] : refs) names += (names.empty() ? "" : ",") + name;
    EXPECT_EQ(names, c.collected);
  }
}

}  // namespace
}  // namespace vuru::core::api_document
