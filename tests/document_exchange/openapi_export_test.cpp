// The OpenAPI export of parameters: array parameters with their items and every schema fact
// the import kept, from OpenAPI 3.0 and Swagger 2.0 sources and from stored fields. And the
// exports of the import fixtures, which import again; with VURU_OPENAPI_EXPORT_DIR set they are
// also written there for scripts/openapi-check, which runs an independent validator over them.

#include "core/document_exchange/openapi_export.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "core/document_exchange/export_pipeline.hpp"
#include "core/document_exchange/import_pipeline.hpp"
#include "tests/document_exchange/support.hpp"

namespace vuru::core::document_exchange {
namespace {

using testing::compact_json;
using testing::fixture_path;
using testing::kTestProject;
using testing::message_of;
using testing::parse;

// "in name" -> the compact schema of every parameter of every operation.
std::map<std::string, std::string> parameter_schemas(const boost::json::value& openapi) {
  std::map<std::string, std::string> out;
  for (const auto& item : openapi.at("paths").as_object()) {
    for (const auto& operation : item.value().as_object()) {
      const auto* parameters = operation.value().as_object().if_contains("parameters");
      if (parameters == nullptr) continue;
      for (const auto& parameter : parameters->as_array()) {
        out[std::string(parameter.at("in").as_string()) + " " + std::string(parameter.at("name").as_string())] =
            compact_json(parameter.at("schema"));
      }
    }
  }
  return out;
}

constexpr std::string_view kOpenApi30Parameters = R"({
  "openapi": "3.0.3", "info": {"title": "t", "version": "1"},
  "paths": {"/p/{id}": {"get": {"parameters": [
    {"name": "id", "in": "path", "required": true, "schema": {"type": "string", "format": "uuid"}},
    {"name": "ids", "in": "query", "schema": {"type": "array", "items": {"type": "integer", "format": "int64", "minimum": 1},
                                              "minItems": 1, "maxItems": 50, "uniqueItems": true}},
    {"name": "state", "in": "query", "schema": {"$ref": "#/components/schemas/State"}},
    {"name": "states", "in": "query", "schema": {"type": "array", "items": {"$ref": "#/components/schemas/State"}}},
    {"name": "limit", "in": "query", "schema": {"type": "integer", "minimum": 1, "maximum": 100, "exclusiveMaximum": true,
                                                "default": 20, "multipleOf": 5}},
    {"name": "after", "in": "query", "schema": {"type": "number", "exclusiveMinimum": false, "minimum": 0}},
    {"name": "X-Region", "in": "header", "schema": {"type": "string", "pattern": "^[A-Z]{2}$", "minLength": 2, "maxLength": 2}},
    {"name": "any", "in": "query", "schema": {"type": "array"}},
    {"name": "odd", "in": "query", "schema": {"type": "string", "minLength": -1, "maxLength": 1.5, "enum": "x",
                                              "multipleOf": 0, "pattern": 5, "const": "c"}}
  ], "responses": {"200": {"description": "ok"}}}}},
  "components": {"schemas": {"State": {"type": "string", "enum": ["draft", "live"], "default": "draft"}}}
})";

constexpr std::string_view kSwagger20Parameters = R"({
  "swagger": "2.0", "info": {"title": "t", "version": "1"},
  "paths": {"/p": {"get": {"parameters": [
    {"name": "tags", "in": "query", "type": "array", "collectionFormat": "csv", "maxItems": 3,
     "items": {"type": "string", "enum": ["a", "b"]}},
    {"name": "size", "in": "query", "type": "integer", "maximum": 10, "exclusiveMaximum": true, "default": 5},
    {"name": "X-Day", "in": "header", "type": "string", "format": "date"},
    {"name": "ids", "in": "query", "type": "array"}
  ], "responses": {"200": {"description": "ok"}}}}}
})";

TEST(OpenApiExportParameters, ArrayParametersKeepItemsAndEverySchemaFact) {
  struct Case {
    std::string_view source;
    std::map<std::string, std::string> expected;
  };
  const Case cases[] = {
      {kOpenApi30Parameters,
       {
           {"path id", R"({"format":"uuid","type":"string"})"},
           {"query ids", R"({"items":{"format":"int64","minimum":1,"type":"integer"},"maxItems":50,"minItems":1,)"
                         R"("type":"array","uniqueItems":true})"},
           // The import reads a schema that is only a reference as a text (its type source).
           {"query state", R"({"type":"string"})"},
           {"query states", R"({"items":{"default":"draft","enum":["draft","live"],"type":"string"},"type":"array"})"},
           {"query limit", R"({"default":20,"exclusiveMaximum":100,"minimum":1,"multipleOf":5,"type":"integer"})"},
           {"query after", R"({"minimum":0,"type":"number"})"},
           {"header X-Region", R"({"maxLength":2,"minLength":2,"pattern":"^[A-Z]{2}$","type":"string"})"},
           {"query any", R"({"items":{},"type":"array"})"},
           // Values of a kind the keyword does not take are left out.
           {"query odd", R"({"const":"c","type":"string"})"},
       }},
      {kSwagger20Parameters,
       {
           {"query tags", R"({"items":{"enum":["a","b"],"type":"string"},"maxItems":3,"type":"array"})"},
           {"query size", R"({"default":5,"exclusiveMaximum":10,"type":"integer"})"},
           {"header X-Day", R"({"format":"date","type":"string"})"},
           {"query ids", R"({"items":{},"type":"array"})"},
       }},
  };
  for (const auto& c : cases) {
    auto imported = import_document_bytes(kTestProject, c.source, ImportFormat::json);
    ASSERT_TRUE(imported) << message_of(imported);
    auto exported = build_openapi_document(imported->document);
    ASSERT_TRUE(exported) << message_of(exported);
    EXPECT_EQ(parameter_schemas(*exported), c.expected) << c.source.substr(0, 20);
  }
}

// Stored fields: a field that holds only a type, and body fields, whose properties follow the
// same rules.
TEST(OpenApiExportParameters, StoredArrayFieldsGetItems) {
  const auto workspace = parse(R"({"schema_version":1,"groups":[],"schemas":[],"operations":[{"id":"o","method":"POST",
    "path":"/o","query_fields":[{"name":"ids","type":"array"},{"name":"n","type":"integer","maximum":3}],
    "body_fields":[{"name":"tags","type":"array","items":{"type":"string"},"example":["a"]},{"name":"all","type":"array"}]}]})");
  auto exported = build_openapi_document(workspace);
  ASSERT_TRUE(exported) << message_of(exported);
  EXPECT_EQ(parameter_schemas(*exported), (std::map<std::string, std::string>{
                                              {"query ids", R"({"items":{},"type":"array"})"},
                                              {"query n", R"({"maximum":3,"type":"integer"})"},
                                          }));
  const auto& body = exported->at("paths").at("/o").at("post").at("requestBody").at("content").at("application/json");
  EXPECT_EQ(compact_json(body.at("schema").at("properties")),
            R"({"all":{"description":"","example":null,"items":{},"type":"array"},)"
            R"("tags":{"description":"","example":["a"],"items":{"type":"string"},"type":"array"}})");
}

// OpenAPI admits one parameter per location and name, and path parameters exactly for the
// template's variables: a later field wins, a path field outside the template is left out, and
// a variable no field describes gets a required text parameter.
TEST(OpenApiExportParameters, ParametersFitThePath) {
  const auto workspace = parse(R"({"schema_version":1,"groups":[],"schemas":[],"operations":[{"id":"o","method":"GET",
    "path":"/a/{id}/b/{slug}/{id}","path_fields":[{"name":"id","type":"integer"},{"name":"gone"}],
    "query_fields":[{"name":"q"},{"name":"q","type":"integer"},{"name":"id"}]}]})");
  auto exported = build_openapi_document(workspace);
  ASSERT_TRUE(exported) << message_of(exported);
  std::string order;
  for (const auto& parameter : exported->at("paths").at("/a/{id}/b/{slug}/{id}").at("get").at("parameters").as_array()) {
    order += std::string(parameter.at("in").as_string()) + " " + std::string(parameter.at("name").as_string()) + " " +
             compact_json(parameter.at("schema")) + (parameter.at("required").as_bool() ? " required" : "") + "; ";
  }
  EXPECT_EQ(order,
            R"(path id {"type":"integer"} required; path slug {"type":"string"} required; query q {"type":"integer"}; )"
            R"(query id {"type":"string"}; )");
}

// What the export adds for a path variable no parameter declares is what it writes for the field
// the import reads back from it: export, import and export give the same text.
TEST(OpenApiExportParameters, AnAddedPathParameterComesBackTheSame) {
  for (std::string_view format : {"json", "yaml"}) {
    SCOPED_TRACE(format);
    const bool is_json = format == "json";
    auto imported = import_document_bytes(kTestProject, R"({"openapi":"3.0.3","info":{"title":"t","version":"1"},
      "paths":{"/orgs/{org}/repos/{repo}":{"get":{"parameters":[
        {"name":"repo","in":"path","required":true,"schema":{"type":"integer"}},
        {"name":"q","in":"query","schema":{"type":"string"}}],
        "responses":{"200":{"description":"ok"}}}}}})",
                                          ImportFormat::json);
    ASSERT_TRUE(imported) << message_of(imported);
    const auto export_format = is_json ? DocumentExportFormat::open_api31_json : DocumentExportFormat::open_api31_yaml;
    auto first = render_export(imported->document, export_format);
    ASSERT_TRUE(first) << message_of(first);
    auto again = import_document_bytes(kTestProject, *first, is_json ? ImportFormat::json : ImportFormat::yaml);
    ASSERT_TRUE(again) << message_of(again);
    auto second = render_export(again->document, export_format);
    ASSERT_TRUE(second) << message_of(second);
    EXPECT_EQ(*second, *first);
  }
}

// Every import fixture exports to OpenAPI JSON and YAML that import again with the same
// operations and model names; the exports are written to VURU_OPENAPI_EXPORT_DIR when it is set.
TEST(DocumentExportFixtures, ExportsImportAgain) {
  const char* export_dir = std::getenv("VURU_OPENAPI_EXPORT_DIR");
  int written = 0;
  for (const auto& entry : std::filesystem::directory_iterator(fixture_path("."))) {
    const auto extension = entry.path().extension();
    if (!entry.is_regular_file() || (extension != ".json" && extension != ".yaml")) continue;
    const std::string text = testing::read_text(entry.path());
    // Workspace fixtures are not import documents.
    if (text.find("\"schema_version\"") != std::string::npos) continue;
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    auto imported = load_import_document(kTestProject, entry.path().string());
    if (!imported) {
      // A fixture the importer refuses has no export; its refusal is the import tests' business.
      EXPECT_NE(name, "parameters_openapi30.yaml") << message_of(imported);
      continue;
    }
    const std::size_t operations = imported->document.at("operations").as_array().size();
    for (auto format : {DocumentExportFormat::open_api31_json, DocumentExportFormat::open_api31_yaml}) {
      const bool is_json = format == DocumentExportFormat::open_api31_json;
      auto rendered = render_export(imported->document, format);
      ASSERT_TRUE(rendered) << message_of(rendered);
      auto again = import_document_bytes(kTestProject, *rendered, is_json ? ImportFormat::json : ImportFormat::yaml);
      ASSERT_TRUE(again) << message_of(again);
      EXPECT_EQ(again->source, DocumentImportSource::open_api31);
      // Operations of one method and path become one in OpenAPI.
      EXPECT_LE(again->document.at("operations").as_array().size(), operations);
      EXPECT_GT(again->document.at("operations").as_array().size(), 0u);
      // Models come back under the names their source gave them.
      const auto names = [](const boost::json::value& document) {
        std::multiset<std::string> out;
        for (const auto& model : document.at("schemas").as_array()) out.emplace(model.at("name").as_string());
        return out;
      };
      EXPECT_EQ(names(again->document), names(imported->document));
      if (export_dir != nullptr) {
        const auto file = entry.path().stem().string() + "-" + extension.string().substr(1) +
                          (is_json ? ".openapi.json" : ".openapi.yaml");
        testing::write_text(std::filesystem::path(export_dir) / file, *rendered);
        ++written;
      }
    }
  }
  if (export_dir != nullptr) {
    EXPECT_GE(written, 8);
  }
}

}  // namespace
}  // namespace vuru::core::document_exchange
