// The OpenAPI 3.1 export of schemas an OpenAPI 3.0 or Swagger 2.0 source wrote: `nullable`,
// `x-nullable` and boolean exclusive bounds in their JSON Schema 2020-12 form, in every schema
// the export writes; a source already in 2020-12 form exported as stored.

#include "core/document_exchange/schema_dialect.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/document_exchange/import_pipeline.hpp"
#include "core/document_exchange/openapi_export.hpp"
#include "tests/document_exchange/support.hpp"

namespace vuru::core::document_exchange {
namespace {

using testing::compact_json;
using testing::kTestProject;
using testing::message_of;
using testing::parse;

// One model schema, as the source wrote it, and the schema the export writes for it.
struct SchemaCase {
  std::string_view stored;
  std::string_view exported;
};

constexpr SchemaCase kOpenApi30Cases[] = {
    {R"({"type":"string","nullable":true})", R"({"type":["string","null"]})"},
    {R"({"type":"string","nullable":false,"format":"email"})", R"({"format":"email","type":"string"})"},
    {R"({"type":"string","enum":["a","b"],"nullable":true})", R"({"enum":["a","b",null],"type":["string","null"]})"},
    {R"({"enum":["a",null],"nullable":true})", R"({"enum":["a",null]})"},
    {R"({"nullable":true,"description":"any"})", R"({"description":"any"})"},
    // 3.0 ignores the members beside a "$ref"; 2020-12 reads them, and a nullable one admits null.
    {R"({"$ref":"#/components/schemas/Plain","nullable":true,"description":"d"})",
     R"({"anyOf":[{"$ref":"#/components/schemas/Plain"},{"type":"null"}],"description":"d"})"},
    {R"({"allOf":[{"$ref":"#/components/schemas/Plain"}],"nullable":true,"readOnly":true})",
     R"({"anyOf":[{"allOf":[{"$ref":"#/components/schemas/Plain"}]},{"type":"null"}],"readOnly":true})"},
    {R"({"type":"object","oneOf":[{"required":["a"]},{"required":["b"]}],"nullable":true,"title":"t"})",
     R"({"anyOf":[{"oneOf":[{"required":["a"]},{"required":["b"]}],"type":"object"},{"type":"null"}],"title":"t"})"},
    {R"({"type":"integer","minimum":1,"exclusiveMinimum":true,"maximum":9,"exclusiveMaximum":false})",
     R"({"exclusiveMinimum":1,"maximum":9,"type":"integer"})"},
    {R"({"type":"number","exclusiveMaximum":true})", R"({"type":"number"})"},
    // Nested schemas, in every place a schema holds schemas.
    {R"({"type":"object","properties":{"a":{"type":"integer","nullable":true},"b":{"type":"array",
       "items":{"type":"string","nullable":true}}},"additionalProperties":{"type":"boolean","nullable":true},
       "patternProperties":{"^x":{"type":"number","maximum":5,"exclusiveMaximum":true}},
       "not":{"type":"string","nullable":true},"anyOf":[{"type":"object","nullable":false}]})",
     R"({"additionalProperties":{"type":["boolean","null"]},"anyOf":[{"type":"object"}],"not":{"type":["string","null"]},)"
     R"("patternProperties":{"^x":{"exclusiveMaximum":5,"type":"number"}},"properties":{"a":{"type":["integer","null"]},)"
     R"("b":{"items":{"type":["string","null"]},"type":"array"}},"type":"object"})"},
    // Data is no schema: examples, defaults and enums keep what they hold.
    {R"({"type":"object","example":{"nullable":true,"exclusiveMinimum":true},"default":{"nullable":true},
       "properties":{"nullable":{"type":"boolean","nullable":true}}})",
     R"({"default":{"nullable":true},"example":{"exclusiveMinimum":true,"nullable":true},)"
     R"("properties":{"nullable":{"type":["boolean","null"]}},"type":"object"})"},
    // A text that only looks like a flag is no flag.
    {R"({"type":"string","nullable":"true"})", R"({"nullable":"true","type":"string"})"},
};

constexpr SchemaCase kSwagger20Cases[] = {
    {R"({"type":"string","x-nullable":true})", R"({"type":["string","null"]})"},
    {R"({"$ref":"#/definitions/Plain","x-nullable":true})",
     R"({"anyOf":[{"$ref":"#/components/schemas/Plain"},{"type":"null"}]})"},
    {R"({"type":"object","discriminator":"kind","properties":{"kind":{"type":"string"},
       "n":{"type":"integer","minimum":0,"exclusiveMinimum":true,"x-nullable":false}}})",
     R"({"discriminator":{"propertyName":"kind"},"properties":{"kind":{"type":"string"},)"
     R"("n":{"exclusiveMinimum":0,"type":"integer"}},"type":"object"})"},
};

// A source document with the cases as models Case0, Case1... and one operation whose request,
// response and parameter hold the first case's schema.
std::string source_with_models(bool is_swagger, const SchemaCase* cases, std::size_t count) {
  std::string models = R"("Plain":{"type":"object"})";
  for (std::size_t i = 0; i < count; ++i) models += ",\"Case" + std::to_string(i) + "\":" + std::string(cases[i].stored);
  if (is_swagger) {
    return R"({"swagger":"2.0","info":{"title":"t","version":"1"},"paths":{"/p":{"post":{"parameters":[
      {"name":"body","in":"body","schema":)" + std::string(cases[0].stored) + R"(},
      {"name":"ids","in":"query","type":"array","items":)" + std::string(cases[0].stored) + R"(}],
      "responses":{"200":{"description":"ok","schema":)" + std::string(cases[0].stored) + R"(}}}}},
      "definitions":{)" + models + "}}";
  }
  return R"({"openapi":"3.0.3","info":{"title":"t","version":"1"},"paths":{"/p":{"post":{"parameters":[
    {"name":"ids","in":"query","schema":{"type":"array","items":)" + std::string(cases[0].stored) + R"(}}],
    "requestBody":{"content":{"application/json":{"schema":)" + std::string(cases[0].stored) + R"(}}},
    "responses":{"200":{"description":"ok","content":{"application/json":{"schema":)" + std::string(cases[0].stored) +
         R"(}}}}}}},"components":{"schemas":{)" + models + "}}}";
}

TEST(ExportSchemaDialect, OlderSchemaKeywordsTakeTheir2020Form) {
  struct Source {
    bool is_swagger;
    const SchemaCase* cases;
    std::size_t count;
  };
  for (const Source& source : {Source{false, kOpenApi30Cases, std::size(kOpenApi30Cases)},
                               Source{true, kSwagger20Cases, std::size(kSwagger20Cases)}}) {
    auto imported = import_document_bytes(kTestProject, source_with_models(source.is_swagger, source.cases, source.count),
                                          ImportFormat::json);
    ASSERT_TRUE(imported) << message_of(imported);
    const std::string stored_before = compact_json(imported->document);
    auto exported = build_openapi_document(imported->document);
    ASSERT_TRUE(exported) << message_of(exported);
    const auto& models = exported->at("components").at("schemas");
    for (std::size_t i = 0; i < source.count; ++i) {
      EXPECT_EQ(compact_json(models.at("Case" + std::to_string(i))), source.cases[i].exported) << source.cases[i].stored;
    }
    // Every schema the export writes, not only the models.
    const auto& operation = exported->at("paths").at("/p").at("post");
    const std::string first(source.cases[0].exported);
    EXPECT_EQ(compact_json(operation.at("requestBody").at("content").at("application/json").at("schema")), first);
    EXPECT_EQ(compact_json(operation.at("responses").at("200").at("content").at("application/json").at("schema")), first);
    EXPECT_EQ(compact_json(operation.at("parameters").at(0).at("schema").at("items")), first);
    // The workspace keeps what the source wrote.
    EXPECT_EQ(compact_json(imported->document), stored_before);
    EXPECT_NE(stored_before.find(source.is_swagger ? "\"x-nullable\":true" : "\"nullable\":true"), std::string::npos);
  }
}

// A workspace whose schemas use a form only 2020-12 has came from an OpenAPI 3.1 source: its
// schemas are exported as stored, a `nullable` member beside the 2020-12 forms included.
TEST(ExportSchemaDialect, SchemasIn2020FormAreExportedAsStored) {
  const std::string_view marks[] = {
      R"({"type":["string","null"]})", R"({"type":"null"})", R"({"type":"integer","exclusiveMinimum":0})",
      R"({"$defs":{"a":{}}})", R"({"type":"array","prefixItems":[{"type":"string"}]})",
      R"({"type":"object","properties":{"deep":{"unevaluatedProperties":false}}})",
  };
  for (auto mark : marks) {
    const std::string source = R"({"openapi":"3.1.0","info":{"title":"t","version":"1"},"paths":{},
      "components":{"schemas":{"Mark":)" + std::string(mark) + R"(,
      "Old":{"type":"string","nullable":true,"minimum":1,"exclusiveMinimum":true}}}})";
    auto imported = import_document_bytes(kTestProject, source, ImportFormat::json);
    ASSERT_TRUE(imported) << message_of(imported);
    EXPECT_TRUE(uses_json_schema_2020_12(parse(mark))) << mark;
    auto exported = build_openapi_document(imported->document);
    ASSERT_TRUE(exported) << message_of(exported);
    const auto& models = exported->at("components").at("schemas");
    EXPECT_EQ(compact_json(models.at("Mark")), compact_json(parse(mark)));
    EXPECT_EQ(compact_json(models.at("Old")), R"({"exclusiveMinimum":true,"minimum":1,"nullable":true,"type":"string"})");
  }
  // A field's own bounds are in the numeric form whatever the source wrote: without a recorded
  // dialect they do not make its operation's other schemas count as 2020-12.
  const auto field_bound = parse(R"({"schema_version":1,"groups":[],"schemas":[],"operations":[{"query_fields":[
    {"name":"n","type":"integer","exclusiveMinimum":3}],"response_schema":{"type":"string","nullable":true}}]})");
  auto exported = build_openapi_document(field_bound);
  ASSERT_TRUE(exported) << message_of(exported);
  EXPECT_EQ(compact_json(exported->at("paths").at("/").at("get").at("responses").at("200").at("content")
                             .at("application/json").at("schema")),
            R"({"type":["string","null"]})");
}

// Each schema means what its source meant, whatever the other schemas of the document use: an
// OpenAPI 3.0 description that writes the type "null" in places still admits null where it says
// `nullable`, and an OpenAPI 3.1 one that writes `nullable` (a keyword 3.1 does not have) is
// exported as it stands. The import records the source's dialect on each operation and model.
TEST(ExportSchemaDialect, EachSchemaIsWrittenInTheDialectItsSourceUsed) {
  struct Case {
    std::string_view version;
    std::string_view dialect;
    std::string_view model;  // "Mixed"
    std::string_view exported;
    std::string_view response_exported;
  };
  const std::string_view mixed =
      R"({"type":"object","properties":{"gone":{"type":"null"},"name":{"type":"string","nullable":true}}})";
  const std::string_view response = R"({"type":"integer","nullable":true})";
  const Case cases[] = {
      {"3.0.3", "openapi-3.0", mixed,
       R"({"properties":{"gone":{"type":"null"},"name":{"type":["string","null"]}},"type":"object"})",
       R"({"type":["integer","null"]})"},
      {"3.1.0", "json-schema-2020-12", mixed,
       R"({"properties":{"gone":{"type":"null"},"name":{"nullable":true,"type":"string"}},"type":"object"})",
       R"({"nullable":true,"type":"integer"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    const std::string source = R"({"openapi":")" + std::string(c.version) + R"(","info":{"title":"t","version":"1"},
      "paths":{"/p":{"get":{"parameters":[{"name":"ids","in":"query","schema":{"type":"array","items":)" +
                               std::string(response) + R"(}}],
        "responses":{"200":{"description":"ok","content":{"application/json":{"schema":)" +
                               std::string(response) + R"(}}}}}}},
      "components":{"schemas":{"Mixed":)" + std::string(c.model) + R"(,"Plain":)" + std::string(response) + "}}}";
    auto imported = import_document_bytes(kTestProject, source, ImportFormat::json);
    ASSERT_TRUE(imported) << message_of(imported);
    for (const auto& item : imported->document.at("schemas").as_array()) {
      EXPECT_EQ(recorded_schema_dialect(item).has_value() ? to_string(*recorded_schema_dialect(item)) : "", c.dialect);
    }
    auto exported = build_openapi_document(imported->document);
    ASSERT_TRUE(exported) << message_of(exported);
    const auto& models = exported->at("components").at("schemas");
    EXPECT_EQ(compact_json(models.at("Mixed")), c.exported);
    EXPECT_EQ(compact_json(models.at("Plain")), c.response_exported);
    const auto& operation = exported->at("paths").at("/p").at("get");
    EXPECT_EQ(compact_json(operation.at("responses").at("200").at("content").at("application/json").at("schema")),
              c.response_exported);
    EXPECT_EQ(compact_json(operation.at("parameters").at(0).at("schema").at("items")), c.response_exported);
  }
}

// A workspace that records no dialect (stored before the import recorded it, or made in the
// client) is read schema by schema: each model, request and response schema and field's items by
// its own form. An unknown record counts as none.
TEST(ExportSchemaDialect, UnrecordedSchemasAreEachReadByTheirOwnForm) {
  const auto workspace = parse(R"({"schema_version":1,"groups":[],"schemas":[
      {"name":"Null","schema":{"type":"null"}},
      {"name":"Name","schema":{"type":"string","nullable":true}},
      {"name":"Marked","schema_dialect":"draft-04","schema":{"type":"string","nullable":true}}],
    "operations":[{"method":"POST","path":"/p",
      "query_fields":[{"name":"ids","type":"array","items":{"type":["integer","null"],"nullable":false}},
                      {"name":"old","type":"array","items":{"type":"integer","nullable":true}}],
      "request_schema":{"type":"object","properties":{"a":{"type":"null"},"b":{"type":"string","nullable":true}}},
      "response_schema":{"type":"boolean","nullable":true}}]})");
  auto exported = build_openapi_document(workspace);
  ASSERT_TRUE(exported) << message_of(exported);
  const auto& models = exported->at("components").at("schemas");
  EXPECT_EQ(compact_json(models.at("Null")), R"({"type":"null"})");
  EXPECT_EQ(compact_json(models.at("Name")), R"({"type":["string","null"]})");
  EXPECT_EQ(compact_json(models.at("Marked")), R"({"type":["string","null"]})");
  const auto& operation = exported->at("paths").at("/p").at("post");
  EXPECT_EQ(compact_json(operation.at("parameters").at(0).at("schema").at("items")),
            R"({"nullable":false,"type":["integer","null"]})");
  EXPECT_EQ(compact_json(operation.at("parameters").at(1).at("schema").at("items")), R"({"type":["integer","null"]})");
  EXPECT_EQ(compact_json(operation.at("requestBody").at("content").at("application/json").at("schema")),
            R"({"properties":{"a":{"type":"null"},"b":{"nullable":true,"type":"string"}},"type":"object"})");
  EXPECT_EQ(compact_json(operation.at("responses").at("200").at("content").at("application/json").at("schema")),
            R"({"type":["boolean","null"]})");
}

}  // namespace
}  // namespace vuru::core::document_exchange
