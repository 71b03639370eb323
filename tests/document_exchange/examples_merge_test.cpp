// Example generation (placeholders, masking, depth, cycles and the breadth budget) and the
// import merge.

#include "core/document_exchange/examples.hpp"

#include <gtest/gtest.h>

#include "core/document_exchange/import_pipeline.hpp"
#include "core/document_exchange/merge.hpp"
#include "core/json/writer.hpp"
#include "tests/document_exchange/support.hpp"

namespace vuru::core::document_exchange {
namespace {

using testing::code_of;
using testing::parse;

std::string example_json(const boost::json::value& value) {
  std::string out;
  json::Writer writer(out);
  writer.any(value);
  return out;
}

// Each call starts at depth 0 with an empty reference path and a full budget, so cases cannot
// affect one another. "<nothing>" means that no example exists, which is different from an example
// whose value is null.
std::string generated_for(const boost::json::value& root, const boost::json::value& schema) {
  ReferencePath refs;
  ExampleBudget budget;
  auto value = example_from_schema(root, schema, std::nullopt, 0, refs, budget);
  return value ? example_json(*value) : "<nothing>";
}

TEST(ExampleGeneration, SchemaRules) {
  // "node" contains itself through its array items. Meeting #/node again on the same path yields
  // {}, so the example ends as {"children":[{}]}.
  const auto root = parse(R"({"node":{"type":"object","properties":{"children":{"type":"array","items":{"$ref":"#/node"}}}},
                             "int":{"type":"integer"}})");
  struct Case {
    std::string schema;
    std::string example;
  };
  // Given values win over the type: a null example counts as given, default beats const, and an
  // empty enum falls through to the type. A type list yields nothing unless properties mark an
  // object. A property without an example is dropped, so {"a":{}} gives {}. In allOf the later "a"
  // replaces the earlier one while "b" stays. In oneOf the first branch decides, even when it
  // yields nothing and the second would give 0. A missing reference is no error here.
  const Case cases[] = {
      {R"({"type":"integer"})", "0"},
      {R"({"type":"number"})", "0.0"},
      {R"({"type":"boolean"})", "true"},
      {R"({"type":"null"})", "null"},
      {R"({"type":"string","format":"date-time"})", R"("2026-01-01T00:00:00Z")"},
      {R"({"type":"string","format":"date"})", R"("2026-01-01")"},
      {R"({"type":"string","format":"uuid"})", R"("00000000-0000-4000-8000-000000000000")"},
      {R"({"type":"string","format":"email"})", R"("user@example.com")"},
      {R"({"type":"string","format":"byte"})", R"("string")"},
      {R"({"type":["integer","null"]})", "<nothing>"},
      {R"({"type":["integer","null"],"properties":{}})", "{}"},
      {R"({"type":"object"})", "{}"},
      {R"({"type":"object","properties":{"a":{}}})", "{}"},
      {R"({"enum":[],"type":"integer"})", "0"},
      {R"({"enum":["x","y"],"type":"integer"})", R"("x")"},
      {R"({"example":null,"type":"integer"})", "null"},
      {R"({"default":5,"const":6})", "5"},
      {R"({"allOf":[{"properties":{"a":{"type":"integer"},"b":{"type":"boolean"}}},{"properties":{"a":{"type":"string"}}}]})",
       R"({"a":"string","b":true})"},
      {R"({"allOf":[]})", "{}"},
      {R"({"oneOf":[{"type":["x"]},{"type":"integer"}]})", "<nothing>"},
      {R"({"anyOf":[{"type":"integer"}]})", "0"},
      {R"({"$ref":"#/missing"})", "<nothing>"},
      {R"({"$ref":"#/int"})", "0"},
      {R"({"$ref":"#/node"})", R"({"children":[{}]})"},
      {R"(true)", "{}"},
      {R"(false)", "<nothing>"},
      {R"({"type":"object","properties":{"password":{"type":"string","example":"hunter2"},"api_key":{},"X-Auth-Token":{},
          "set-cookie":{},"private-key":{},"passport":{"type":"string"}}})",
       R"({"X-Auth-Token":"<redacted>","api_key":"<redacted>","passport":"string","password":"<redacted>",)"
       R"("private-key":"<redacted>","set-cookie":"<redacted>"})"},
  };
  // The last case covers masking, which goes by property name in any letter case and with either
  // hyphen or underscore. It overrides a property's own example and also fills one that has none,
  // such as api_key. A name that merely begins alike, passport, is left alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.schema);
    EXPECT_EQ(generated_for(root, parse(c.schema)), c.example);
  }
}

// A schema nested `levels` object levels deep, each level with a property named `p`.
boost::json::value nested_schema(int levels) {
  boost::json::value schema = parse(R"({"type":"integer"})");
  for (int i = 0; i < levels; ++i) {
    boost::json::object properties;
    // The schema is built from the inside out: the value so far moves under "p", and the new
    // object takes its place below. Two levels give an object holding an object holding the
    // integer; zero levels give the bare integer.
    properties["p"] = std::move(schema);
    boost::json::object object;
    object["properties"] = std::move(properties);
    object["type"] = "object";
    schema = std::move(object);
  }
  return schema;
}

TEST(ExampleGeneration, DepthGivesNullBelowEightLevels) {
  // The root is at depth 0, so under eight keys the integer sits at depth 8 and still gets 0. A
  // ninth key puts it at depth 9, where null is written and the key is kept.
  EXPECT_EQ(generated_for(parse("{}"), nested_schema(8)), R"({"p":{"p":{"p":{"p":{"p":{"p":{"p":{"p":0}}}}}}}})");
  EXPECT_EQ(generated_for(parse("{}"), nested_schema(9)), R"({"p":{"p":{"p":{"p":{"p":{"p":{"p":{"p":{"p":null}}}}}}}}})");
}

// Ten schemas per level, nine levels, each property of a level referring to every schema of
// the next: without a breadth budget one example would hold 10^9 nodes.
std::string fan_out_document() {
  std::string schemas;
  for (int level = 0; level < 9; ++level) {
    for (int k = 0; k < 10; ++k) {
      if (!schemas.empty()) schemas += ",";
      schemas += "\"L" + std::to_string(level) + "_" + std::to_string(k) + "\":{\"type\":\"object\",\"properties\":{";
      for (int j = 0; j < 10; ++j) {
        if (j != 0) schemas += ",";
        if (level == 8) {
          schemas += "\"f" + std::to_string(j) + "\":{\"type\":\"integer\"}";
        } else {
          // Property j leads to schema j of the next level, so f3 of L0_0 refers to L1_3.
          // References only go downwards; the size comes from breadth, and cycle detection cannot
          // cut it.
          schemas += "\"f" + std::to_string(j) + "\":{\"$ref\":\"#/components/schemas/L" + std::to_string(level + 1) + "_" +
                     std::to_string(j) + "\"}";
        }
      }
      schemas += "}}";
    }
  }
  std::string paths;
  for (int i = 0; i < 20; ++i) {
    if (i != 0) paths += ",";
    paths += "\"/r" + std::to_string(i) +
             "\":{\"get\":{\"responses\":{\"200\":{\"content\":{\"application/json\":{\"schema\":{\"$ref\":\"#/components/schemas/L0_0\"}}}}}}}";
  }
  return R"({"openapi":"3.0.0","paths":{)" + paths + R"(},"components":{"schemas":{)" + schemas + "}}}";
}

// Counts the value itself and all values below it, but not the keys: {"p":{"p":0}} has 3 nodes.
std::size_t count_nodes(const boost::json::value& value) {
  std::size_t n = 1;
  if (const auto* a = value.if_array()) {
    for (const auto& e : *a) n += count_nodes(e);
  } else if (const auto* o = value.if_object()) {
    for (const auto& m : *o) n += count_nodes(m.value());
  }
  return n;
}

TEST(ExampleGeneration, FanOutIsBoundedPerExample) {
  auto result = import_document_bytes(testing::kTestProject, fan_out_document(), ImportFormat::json);
  ASSERT_TRUE(result) << testing::message_of(result);
  const auto& operations = result->document.at("operations").as_array();
  ASSERT_EQ(operations.size(), 20u);
  for (const auto& op : operations) {
    const auto& body = op.at("examples").at(0).at("response").at("body");
    EXPECT_LE(count_nodes(body), kExampleNodeBudget);
    // Running out of budget must shorten the example, not remove it or empty it.
    EXPECT_TRUE(body.is_object() && !body.as_object().empty());
  }
  // An ordinary schema still gets its full example.
  EXPECT_EQ(generated_for(parse("{}"), nested_schema(3)), R"({"p":{"p":{"p":0}}})");
}

TEST(ExampleGeneration, RunBudgetIsSharedAcrossExamples) {
  const auto root = parse(fan_out_document());
  const auto& schema = root.at("components").at("schemas").at("L0_0");
  // Enough for one and a half examples. Were the budget 1000, the run would start with 1500: the
  // first example may take 1000, the second is held to about the remaining 500, and the third gets
  // none.
  std::size_t run_left = kExampleNodeBudget + kExampleNodeBudget / 2;
  std::size_t sizes[3] = {};
  for (auto& size : sizes) {
    auto choice = media_type_example(root, parse("{}"), schema, "x", &run_left);
    ASSERT_TRUE(choice);
    size = choice->has_value() ? count_nodes((*choice)->value) : 0;
  }
  EXPECT_LE(sizes[0], kExampleNodeBudget);
  EXPECT_GT(sizes[0], kExampleNodeBudget / 2);
  EXPECT_LE(sizes[1], kExampleNodeBudget / 2 + 1);
  EXPECT_GT(sizes[1], 0u);
  EXPECT_EQ(sizes[2], 0u);  // spent: no example at all
  // The counter is unsigned, so it has to stop at exactly 0; going below would wrap to a huge
  // allowance.
  EXPECT_EQ(run_left, 0u);
}

TEST(ExampleGeneration, MediaTypeChoice) {
  const auto root = parse(R"({"ex":{"value":{"from":"component"}},"bare":{"summary":"no value"}})");
  struct Case {
    std::string media;
    std::string schema;
    std::string label;  // "<none>" for no example
    std::string value;
    bool generated;
  };
  // Among named examples the smallest name wins, so "a" is taken although "b" is written first. A
  // referenced example gives its "value" member, or the whole object if it has none. A null
  // example in the media type still beats the schema's. Next come the schema's own example and the
  // first of its examples, under the label passed in; just the value built from the type is marked
  // as generated and labelled so.
  const Case cases[] = {
      {R"({"examples":{"b":{"value":1},"a":{"value":2}}})", "null", "a", "2", false},
      {R"({"examples":{"r":{"$ref":"#/ex"}}})", "null", "r", R"({"from":"component"})", false},
      {R"({"examples":{"r":{"$ref":"#/bare"}}})", "null", "r", R"({"summary":"no value"})", false},
      {R"({"example":null})", R"({"example":1})", "响应示例", "null", false},
      {R"({})", R"({"example":1})", "响应示例", "1", false},
      {R"({})", R"({"examples":[3,4]})", "响应示例", "3", false},
      {R"({})", R"({"type":"integer"})", "根据 Schema 生成", "0", true},
      {R"({})", R"({"type":["x"]})", "<none>", "", false},
      {R"({})", "null", "<none>", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.media + " " + c.schema);
    auto choice = media_type_example(root, parse(c.media), parse(c.schema), "响应示例");
    ASSERT_TRUE(choice);
    // The remaining checks dereference the optional, so a case without an example has to leave the
    // loop body here.
    if (c.label == "<none>") {
      EXPECT_FALSE(choice->has_value());
      continue;
    }
    ASSERT_TRUE(choice->has_value());
    EXPECT_EQ((*choice)->label, c.label);
    EXPECT_EQ(example_json((*choice)->value), c.value);
    EXPECT_EQ((*choice)->generated, c.generated);
  }
  // A dangling reference among named examples is an error, whereas one inside a schema merely
  // yields no example.
  EXPECT_EQ(code_of(media_type_example(root, parse(R"({"examples":{"a":{"$ref":"#/nope"}}})"), nullptr, "x")),
            "DOCUMENT_IMPORT_REFERENCE_NOT_FOUND");
}

// The three arguments are spliced in as raw JSON arrays. The project_id is fixed and differs from
// the ids that the tests pass to merge_import, which makes its replacement visible.
boost::json::value merge_workspace(std::string_view groups, std::string_view operations, std::string_view schemas) {
  return parse(R"({"schema_version":1,"project_id":"00000000-0000-4000-8000-000000000001","title":"Current","description":"kept",)"
               R"("x-extra":true,"groups":)" + std::string(groups) + R"(,"operations":)" + std::string(operations) +
               R"(,"schemas":)" + std::string(schemas) + "}");
}

std::string merge_summary(const boost::json::value& doc) {
  std::string out;
  std::map<std::string, std::string> names;
  // Groups come first because this loop fills the names that the operations are printed with.
  // Freshly generated version 7 ids change from run to run, so they are shown as "<new>".
  for (const auto& g : doc.at("groups").as_array()) {
    const std::string id(g.at("id").as_string());
    const std::string name(g.at("name").as_string());
    names[id] = name;
    out += (testing::is_v7_id(id) ? std::string("<new>") : id) + "=" + name + "#" + example_json(g.at("sort_order")) + ",";
  }
  out += "|";
  for (const auto& op : doc.at("operations").as_array()) {
    // A method that is not text is printed as JSON, and a missing group_id leaves nothing after
    // the "@".
    out += (op.at("method").is_string() ? std::string(op.at("method").as_string()) : example_json(op.at("method"))) + " " + std::string(op.at("path").as_string()) + "@" +
           (op.as_object().contains("group_id") ? names[std::string(op.at("group_id").as_string())] : "") + "(" + std::string(op.at("id").as_string()) + "),";
  }
  out += "|";
  for (const auto& s : doc.at("schemas").as_array()) out += std::string(s.at("id").as_string()) + ",";
  return out;
}

// Within one import a later operation (method and path) or schema (name) replaces an earlier one
// in its place among the imported; one without text method, path or name is never replaced.
TEST(ImportMerge, LaterImportedEntriesReplaceEarlierOnes) {
  const auto current = merge_workspace(R"([{"id":"default","name":"默认分组","sort_order":0}])",
                                       R"([{"id":"c1","method":"GET","path":"/"},{"id":"c2","method":"GET","path":"/keep"}])",
                                       R"([{"id":"s1","name":"Kept"},{"id":"s2"}])");
  // Methods and schema names are matched without regard to case. i4 displaces i1 and i6 displaces
  // i4, and the survivor stands where i6 stood, at the end. Likewise t3 displaces t1 and t5
  // displaces t2, while the nameless t4 stays. Imported operations without a group_id land in the
  // default group; c2, already in the workspace, is left without one.
  const auto imported = merge_workspace(
      R"([{"id":"default","name":"默认分组","sort_order":0}])",
      R"([{"id":"i1","method":"get","path":"/x"},{"id":"i2","method":"GET","path":"/y"},{"id":"i3","method":1,"path":"/"},
          {"id":"i4","method":"GET","path":"/x"},{"id":"i5","method":1,"path":"/"},{"id":"i6","method":"Get","path":"/x"}])",
      R"([{"id":"t1","name":"A"},{"id":"t2","name":"b"},{"id":"t3","name":"a"},{"id":"t4"},{"id":"t5","name":"B"}])");
  const auto project = Uuid::parse("0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b").value();
  auto merged = merge_import(project, current, imported);
  ASSERT_TRUE(merged) << testing::message_of(merged);
  // i3 and i5 have no text method: they replace "GET /" (c1) but are never replaced themselves.
  EXPECT_EQ(merge_summary(*merged),
            "default=默认分组#0,|GET /keep@(c2),GET /y@默认分组(i2),1 /@默认分组(i3),1 /@默认分组(i5),"
            "Get /x@默认分组(i6),|s1,s2,t3,t4,t5,");
}

TEST(ImportMerge, GroupsOperationsAndSchemas) {
  const auto current = merge_workspace(
      R"([{"id":"default","name":"默认分组","sort_order":0},{"id":"g1","name":"Pets","sort_order":1}])",
      R"([{"id":"c1","group_id":"g1","method":"GET","path":"/pets"},{"id":"c2","group_id":"default","method":"GET","path":"/pets/{id}"},
          {"id":"c3","method":1,"path":"/pets"}])",
      R"([{"id":"s1","name":"Pet"},{"id":"s2","name":""},{"id":"s3","name":"Order"}])");
  // Group names match without regard to case: x joins the existing g1, and y and z share one new
  // group. An unknown or absent group_id falls back to the default group. Paths are
  // case-sensitive, so i1 replaces c1 but /Pets is separate. c3 stays, as its method is not text.
  // The nameless t2 displaces s2, whose name is empty, and t3 displaces both s1 and t1.
  const auto imported = merge_workspace(
      R"([{"id":"default","name":"默认分组","sort_order":0},{"id":"x","name":"PETS","extra":1},{"id":"y","name":"Store"},
          {"id":"z","name":"store"}])",
      R"([{"id":"i1","group_id":"x","method":"get","path":"/pets"},{"id":"i2","group_id":"y","method":"GET","path":"/Pets"},
          {"id":"i3","group_id":"z","method":"POST","path":"/orders"},{"id":"i4","group_id":"nowhere","method":"PUT","path":"/a"},
          {"id":"i5","method":"DELETE","path":"/b"}])",
      R"([{"id":"t1","name":"pet"},{"id":"t2"},{"id":"t3","name":"PET"}])");
  const auto project = Uuid::parse("0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b").value();
  auto merged = merge_import(project, current, imported);
  ASSERT_TRUE(merged) << testing::message_of(merged);
  EXPECT_EQ(merge_summary(*merged),
            "default=默认分组#0,g1=Pets#1,<new>=Store#2,|"
            "GET /pets/{id}@默认分组(c2),1 /pets@(c3),get /pets@Pets(i1),GET /Pets@Store(i2),POST /orders@Store(i3),"
            "PUT /a@默认分组(i4),DELETE /b@默认分组(i5),|s3,t2,t3,");
  const auto& root = merged->as_object();
  EXPECT_EQ(root.at("title"), "Current");
  EXPECT_EQ(root.at("description"), "kept");
  EXPECT_EQ(root.at("x-extra"), true);
  EXPECT_EQ(root.at("project_id"), "0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b");
  // A new group carries just id, name and sort_order; the last is supplied by the merge, since the
  // import gave none.
  EXPECT_EQ(root.at("groups").at(2).as_object().size(), 3u);
  // The expected value is written out again, so any change to the input workspace would show.
  EXPECT_EQ(example_json(current), example_json(merge_workspace(
      R"([{"id":"default","name":"默认分组","sort_order":0},{"id":"g1","name":"Pets","sort_order":1}])",
      R"([{"id":"c1","group_id":"g1","method":"GET","path":"/pets"},{"id":"c2","group_id":"default","method":"GET","path":"/pets/{id}"},
          {"id":"c3","method":1,"path":"/pets"}])",
      R"([{"id":"s1","name":"Pet"},{"id":"s2","name":""},{"id":"s3","name":"Order"}])")));
}

TEST(ImportMerge, RenamedDefaultGroupAndValidationOrder) {
  const auto project = testing::kTestProject;
  const auto current = merge_workspace(R"([{"id":"default","name":"General","sort_order":0}])", "[]", "[]");
  const auto imported = merge_workspace(R"([{"id":"default","name":"默认分组","sort_order":0}])", "[]", "[]");
  auto merged = merge_import(project, current, imported);
  ASSERT_TRUE(merged);
  // Groups are matched by name, not by id, so the imported default group does not join the renamed
  // one and is appended with the next sort order.
  EXPECT_EQ(merge_summary(*merged), "default=General#0,default=默认分组#1,||");

  auto bad_current = current;
  // A floating-point 1.0 is refused as a version although it equals 1.
  bad_current.as_object()["schema_version"] = 1.0;
  auto bad_import = imported;
  bad_import.as_object().erase("schemas");
  // Both inputs are invalid here, and the code belongs to the current workspace, which shows that
  // it is checked before the import.
  EXPECT_EQ(code_of(merge_import(project, bad_current, bad_import)), "DOCUMENT_WORKSPACE_VERSION_INVALID");
  EXPECT_EQ(code_of(merge_import(project, current, bad_import)), "DOCUMENT_WORKSPACE_INVALID");
}

}  // namespace
}  // namespace vuru::core::document_exchange
