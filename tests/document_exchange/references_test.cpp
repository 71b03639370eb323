// "$ref" handling: the external-reference scan, the resolver's pointer rules and hop limit, and
// the rewrite of Swagger definition references.

#include "core/document_exchange/references.hpp"

#include <gtest/gtest.h>

#include "core/json/writer.hpp"
#include "tests/document_exchange/support.hpp"

namespace vuru::core::document_exchange {
namespace {

using testing::code_of;
using testing::message_of;
using testing::parse;

std::string ref_text(const boost::json::value& value) {
  std::string out;
  json::Writer writer(out);
  writer.any(value);
  return out;
}

TEST(ExternalReferences, ScanRejectsEveryNonInternalText) {
  struct Case {
    std::string document;
    std::string message;  // empty: accepted
  };
  const Case cases[] = {
      {R"({"a":{"$ref":"#/x"}})", ""},
      {R"({"a":{"$ref":"#"}})", "不支持外部或网络引用：#"},
      {R"({"a":{"$ref":"#x"}})", "不支持外部或网络引用：#x"},
      {R"({"a":{"$ref":""}})", "不支持外部或网络引用："},
      {R"({"a":{"$ref":"pet.json"}})", "不支持外部或网络引用：pet.json"},
      {R"({"a":{"$ref":"pet.json#/Pet"}})", "不支持外部或网络引用：pet.json#/Pet"},
      {R"({"a":[{"example":{"$ref":"https://example.com/x"}}]})", "不支持外部或网络引用：https://example.com/x"},
      // A property named "$ref" whose value is a schema is no reference; it is walked into.
      {R"({"properties":{"$ref":{"type":"string"}}})", ""},
      {R"({"properties":{"$ref":{"x":{"$ref":"//host/y"}}}})", "不支持外部或网络引用：//host/y"},
      // The first in key order is reported.
      {R"({"b":{"$ref":"b.json"},"a":{"$ref":"a.json"}})", "不支持外部或网络引用：a.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    auto result = reject_external_references(parse(c.document));
    if (c.message.empty()) {
      EXPECT_TRUE(result);
    } else {
      EXPECT_EQ(code_of(result), "DOCUMENT_IMPORT_EXTERNAL_REFERENCE_REJECTED");
      EXPECT_EQ(message_of(result), c.message);
    }
  }
}

TEST(InternalReferences, PointerRulesAndErrors) {
  const auto root = parse(R"({"a/b":1,"m~n":2,"sp ace":3,"~1":4,"t~x":5,"list":[10,11],"obj":{"x":{"deep":true}},
                             "chain1":{"$ref":"#/chain2","note":"dropped"},"chain2":{"value":"end"}})");
  struct Case {
    std::string value;
    std::string code;
    std::string result;  // JSON text or message
  };
  const Case cases[] = {
      {R"({"$ref":"#/a~1b"})", "<ok>", "1"},
      {R"({"$ref":"#/m~0n"})", "<ok>", "2"},
      // Escapes are read left to right; a "~" before anything but 0 or 1 stays.
      {R"({"$ref":"#/~01"})", "<ok>", "4"},
      {R"({"$ref":"#/t~x"})", "<ok>", "5"},
      {R"({"$ref":"#/sp%20ace"})", "<ok>", "3"},
      {R"({"$ref":"#/list/1"})", "<ok>", "11"},
      {R"({"$ref":"#/obj/x"})", "<ok>", R"({"deep":true})"},
      {R"({"$ref":"#/chain1","description":"sibling"})", "<ok>", R"({"value":"end"})"},
      {R"({"type":"string"})", "<ok>", R"({"type":"string"})"},
      {R"("plain")", "<ok>", R"("plain")"},
      {R"({"$ref":5})", "<ok>", R"({"$ref":5})"},
      {R"({"$ref":"#/list/01"})", "DOCUMENT_IMPORT_REFERENCE_NOT_FOUND", "无法解析内部引用：#/list/01"},
      {R"({"$ref":"#/list/2"})", "DOCUMENT_IMPORT_REFERENCE_NOT_FOUND", ""},
      {R"({"$ref":"#/list/-"})", "DOCUMENT_IMPORT_REFERENCE_NOT_FOUND", ""},
      {R"({"$ref":"#/missing"})", "DOCUMENT_IMPORT_REFERENCE_NOT_FOUND", ""},
      {R"({"$ref":"#/%FF"})", "DOCUMENT_IMPORT_REFERENCE_INVALID", "内部引用编码无效：#/%FF"},
      {R"({"$ref":"#a"})", "DOCUMENT_IMPORT_REFERENCE_INVALID", "内部引用不是有效 JSON Pointer：#a"},
      {R"({"$ref":"#"})", "DOCUMENT_IMPORT_REFERENCE_INVALID", "内部引用不是有效 JSON Pointer：#"},
      {R"({"$ref":"other.json"})", "DOCUMENT_IMPORT_EXTERNAL_REFERENCE_REJECTED", "导入文档包含外部引用"},
      {R"({"$ref":""})", "DOCUMENT_IMPORT_EXTERNAL_REFERENCE_REJECTED", "导入文档包含外部引用"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto resolved = resolve_internal_reference(root, parse(c.value));
    EXPECT_EQ(code_of(resolved), c.code);
    if (resolved) {
      EXPECT_EQ(ref_text(*resolved), c.result);
    } else if (!c.result.empty()) {
      EXPECT_EQ(message_of(resolved), c.result);
    }
  }
}

// A chain of n references: r0 -> r1 -> ... -> r(n-1) -> target.
boost::json::value chain_root(int n) {
  boost::json::object root;
  for (int i = 0; i < n; ++i) {
    boost::json::object link;
    link["$ref"] = i + 1 < n ? "#/r" + std::to_string(i + 1) : std::string("#/target");
    root["r" + std::to_string(i)] = std::move(link);
  }
  root["target"] = "end";
  return root;
}

TEST(InternalReferences, HopLimitCountsFollowedReferences) {
  for (const auto& [hops, code] : {std::pair{15, "<ok>"}, std::pair{16, "DOCUMENT_IMPORT_REFERENCE_DEPTH_EXCEEDED"}}) {
    const auto root = chain_root(hops);
    // n links from r0 to the target are n hops.
    auto resolved = resolve_internal_reference(root, root.at("r0"));
    EXPECT_EQ(code_of(resolved), code) << hops;
  }
  const auto cycle = parse(R"({"a":{"$ref":"#/b"},"b":{"$ref":"#/a"}})");
  auto looped = resolve_internal_reference(cycle, parse(R"({"$ref":"#/a"})"));
  EXPECT_EQ(code_of(looped), "DOCUMENT_IMPORT_REFERENCE_DEPTH_EXCEEDED");
  EXPECT_EQ(message_of(looped), "文档内部引用层级过深或存在循环");
}

TEST(InternalReferences, DefinitionRewrite) {
  auto value = parse(R"({"$ref":"#/definitions/Pet","items":[{"$ref":"#/definitions/A~1B"}],
                        "p":{"$ref":"#/parameters/x"},"q":{"$ref":7}})");
  rewrite_definition_references(value);
  EXPECT_EQ(ref_text(value), R"({"$ref":"#/components/schemas/Pet","items":[{"$ref":"#/components/schemas/A~1B"}],)"
                             R"("p":{"$ref":"#/parameters/x"},"q":{"$ref":7}})");
}

// References into components.examples are replaced by the example's value where an example
// stands (a schema's `example`, an `examples` list, data nested inside them), not in other data;
// the Example Objects that `examples` maps hold by name stay references, for the importer
// resolves those itself.
TEST(ExampleReferences, ReferencesIntoTheExamplesAreInlined) {
  struct Case {
    std::string_view document;  // beside the components below
    std::string_view inlined;
  };
  const std::string_view components =
      R"("components":{"examples":{"widget":{"summary":"A widget","value":{"id":7}},"alias":{"$ref":"#/components/examples/widget"},)"
      R"("remote":{"externalValue":"https://example.com/w.json"},"self":{"$ref":"#/components/examples/self"}}})";
  const Case cases[] = {
      {R"("schema":{"example":{"$ref":"#/components/examples/widget"}})", R"("schema":{"example":{"id":7}})"},
      {R"("schema":{"examples":[{"$ref":"#/components/examples/alias"},1]})", R"("schema":{"examples":[{"id":7},1]})"},
      {R"("schema":{"example":{"deep":[{"$ref":"#/components/examples/widget","summary":"s"}]}})",
       R"("schema":{"example":{"deep":[{"id":7}]}})"},
      // An example without a value is taken whole.
      {R"("schema":{"example":{"$ref":"#/components/examples/remote"}})",
       R"("schema":{"example":{"externalValue":"https://example.com/w.json"}})"},
      // Named Example Objects stay; what they hold as values is inlined.
      {R"("media":{"examples":{"a":{"$ref":"#/components/examples/widget"},"b":{"value":{"$ref":"#/components/examples/widget"}}}})",
       R"("media":{"examples":{"a":{"$ref":"#/components/examples/widget"},"b":{"value":{"id":7}}}})"},
      // Only where an example stands: `default`, `enum` and `const` data is left as written.
      {R"("schema":{"default":{"$ref":"#/components/examples/widget"},"enum":[{"$ref":"#/components/examples/widget"}],)"
       R"("const":{"a":{"$ref":"#/components/examples/widget"}}})",
       R"("schema":{"const":{"a":{"$ref":"#/components/examples/widget"}},"default":{"$ref":"#/components/examples/widget"},)"
       R"("enum":[{"$ref":"#/components/examples/widget"}]})"},
      // A property or a model named "examples" or "example" is a schema, whose example is inlined.
      {R"("schema":{"properties":{"examples":{"type":"object","example":{"$ref":"#/components/examples/widget"}},)"
       R"("example":{"$ref":"#/components/schemas/Widget"}}},"components2":{"schemas":{"examples":{"examples":[{"$ref":"#/components/examples/widget"}]}}})",
       R"("schema":{"properties":{"examples":{"type":"object","example":{"id":7}},)"
       R"("example":{"$ref":"#/components/schemas/Widget"}}},"components2":{"schemas":{"examples":{"examples":[{"id":7}]}}})"},
      // References that lead nowhere, or round in a circle, and references elsewhere stay.
      {R"("schema":{"example":{"$ref":"#/components/examples/missing"},"default":{"$ref":"#/components/examples/self"},)"
       R"("items":{"$ref":"#/components/schemas/Widget"}})",
       R"("schema":{"default":{"$ref":"#/components/examples/self"},"example":{"$ref":"#/components/examples/missing"},)"
       R"("items":{"$ref":"#/components/schemas/Widget"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    auto document = parse("{" + std::string(components) + "," + std::string(c.document) + "}");
    inline_example_references(document);
    EXPECT_EQ(ref_text(document), ref_text(parse("{" + std::string(components) + "," + std::string(c.inlined) + "}")));
  }
}

TEST(ExampleReferences, InlinedExamplesAreBounded) {
  // Each reference to a large example would copy it; past the bound the references stay.
  const std::size_t elements = kMaxInlinedExampleNodes / 4;
  std::string big = "[0";
  for (std::size_t i = 1; i < elements; ++i) big += ",0";
  big += "]";
  std::string uses;
  for (int i = 0; i < 6; ++i) uses += std::string(i == 0 ? "" : ",") + R"({"$ref":"#/components/examples/big"})";
  auto document = parse(R"({"components":{"examples":{"big":{"value":)" + big + R"(}}},"examples":[)" + uses + "]}");
  inline_example_references(document);
  int inlined = 0;
  for (const auto& use : document.at("examples").as_array()) inlined += use.is_array() ? 1 : 0;
  EXPECT_EQ(inlined, 3);
}

}  // namespace
}  // namespace vuru::core::document_exchange
