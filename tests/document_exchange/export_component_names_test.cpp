// Component names of the OpenAPI 3.1 export: model names OpenAPI does not admit
// (^[a-zA-Z0-9._-]+$) become valid, unique names, and every reference follows them.

#include "core/document_exchange/component_names.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/api_document/workspace_save.hpp"
#include "core/document_exchange/export_pipeline.hpp"
#include "core/document_exchange/import_pipeline.hpp"
#include "core/document_exchange/openapi_export.hpp"
#include "tests/document_exchange/support.hpp"

namespace vuru::core::document_exchange {
namespace {

using testing::compact_json;
using testing::kTestProject;
using testing::message_of;
using testing::parse;

boost::json::array models_named(const std::vector<std::string>& names) {
  boost::json::array models;
  for (const auto& name : names) models.push_back(boost::json::object{{"name", name}, {"schema", boost::json::object()}});
  return models;
}

TEST(ExportComponentNames, InvalidNamesBecomeValidUniqueOnes) {
  struct Case {
    std::vector<std::string> models;
    std::vector<std::string> components;  // in the models' order
  };
  const Case cases[] = {
      {{"ODataQueryOptions[AbaDetails]", "Plain", "a.b-c_D9"}, {"ODataQueryOptions_AbaDetails", "Plain", "a.b-c_D9"}},
      {{"List[Map[string,int]]", " Line ", "Result«User»"}, {"List_Map_string_int", "Line", "Result_User"}},
      {{"用户", "订单 v2", "[]", "Ünïcode"}, {"u7528u6237", "u8BA2u5355_v2", "model", "u00DCnu00EFcode"}},
      // A valid name keeps itself, wherever it stands; made names take the next free number.
      {{"A[B]", "A_B", "A B", "A_B_2", "A(B)"}, {"A_B_3", "A_B", "A_B_4", "A_B_2", "A_B_5"}},
      {{"x[1]", "x[1]"}, {"x_1", "x_1"}},
      // Bytes that are no UTF-8 are other characters too.
      {{std::string("a\xFF" "b"), "tab\there"}, {"a_b", "tab_here"}},
  };
  const std::regex valid("^[a-zA-Z0-9._-]+$");
  for (const auto& c : cases) {
    const ComponentNames names(models_named(c.models));
    std::vector<std::string> got;
    for (const auto& model : c.models) {
      got.emplace_back(names.component_name(model));
      EXPECT_TRUE(std::regex_match(got.back(), valid)) << got.back();
    }
    EXPECT_EQ(got, c.components);
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()).size(), std::set<std::string>(c.models.begin(), c.models.end()).size());
  }
}

TEST(ExportComponentNames, EveryReferenceFollowsTheNewName) {
  // Swagger 2.0 as .NET tools write it; the import turns "#/definitions/" into "#/components/schemas/".
  auto imported = import_document_bytes(kTestProject, R"({"swagger":"2.0","info":{"title":"t","version":"1"},
    "paths":{"/q":{"post":{
      "parameters":[{"name":"body","in":"body","schema":{"$ref":"#/definitions/ODataQueryOptions[AbaDetails]"}},
                    {"name":"ids","in":"query","type":"array","items":{"$ref":"#/definitions/Page[Id]"}}],
      "responses":{"200":{"description":"ok","schema":{"type":"array","items":{"$ref":"#/definitions/Page[Id]"}}}}}}},
    "definitions":{
      "ODataQueryOptions[AbaDetails]":{"type":"object","properties":{
        "page":{"$ref":"#/definitions/Page%5BId%5D"},
        "deep":{"$ref":"#/definitions/Page[Id]/properties/size"},
        "plain":{"$ref":"#/definitions/Plain"},
        "choice":{"oneOf":[{"$ref":"#/definitions/Page[Id]"}]}},
        "example":{"$ref":"#/definitions/Page[Id]"}},
      "Page[Id]":{"type":"object","properties":{"size":{"type":"integer"}}},
      "Page_Id":{"type":"object"},
      "Plain":{"type":"object"}}})",
                                        ImportFormat::json);
  ASSERT_TRUE(imported) << message_of(imported);
  auto exported = build_openapi_document(imported->document);
  ASSERT_TRUE(exported) << message_of(exported);
  const auto& models = exported->at("components").at("schemas").as_object();
  std::set<std::string> keys;
  for (const auto& m : models) keys.emplace(m.key());
  EXPECT_EQ(keys, (std::set<std::string>{"ODataQueryOptions_AbaDetails", "Page_Id", "Page_Id_2", "Plain"}));
  EXPECT_EQ(compact_json(models.at("Page_Id")), R"({"type":"object"})");
  EXPECT_EQ(compact_json(models.at("ODataQueryOptions_AbaDetails")),
            // The import has rewritten the example's "$ref" as well; the export leaves data alone.
            R"({"example":{"$ref":"#/components/schemas/Page[Id]"},"properties":{)"
            R"("choice":{"oneOf":[{"$ref":"#/components/schemas/Page_Id_2"}]},)"
            R"("deep":{"$ref":"#/components/schemas/Page_Id_2/properties/size"},)"
            R"("page":{"$ref":"#/components/schemas/Page_Id_2"},"plain":{"$ref":"#/components/schemas/Plain"}},)"
            R"("type":"object"})");
  const auto& operation = exported->at("paths").at("/q").at("post");
  EXPECT_EQ(compact_json(operation.at("requestBody").at("content").at("application/json").at("schema")),
            R"({"$ref":"#/components/schemas/ODataQueryOptions_AbaDetails"})");
  EXPECT_EQ(compact_json(operation.at("responses").at("200").at("content").at("application/json").at("schema")),
            R"({"items":{"$ref":"#/components/schemas/Page_Id_2"},"type":"array"})");
  EXPECT_EQ(compact_json(operation.at("parameters").at(0).at("schema").at("items")),
            R"({"properties":{"size":{"type":"integer"}},"type":"object"})");
  // A discriminator's mapping names models by reference or by bare name.
  auto openapi30 = import_document_bytes(kTestProject, R"({"openapi":"3.0.3","info":{"title":"t","version":"1"},
    "paths":{},"components":{"schemas":{
      "Pet":{"oneOf":[{"$ref":"#/components/schemas/Pet%5BCat%5D"}],"discriminator":{"propertyName":"kind",
        "mapping":{"cat":"#/components/schemas/Pet[Cat]","dog":"Pet[Dog]","fox":"Fox","other":"#/components/schemas/Fox"}}},
      "Pet[Cat]":{"type":"object"},"Pet[Dog]":{"type":"object"},"Fox":{"type":"object"}}}})",
                                         ImportFormat::json);
  ASSERT_TRUE(openapi30) << message_of(openapi30);
  auto pets = build_openapi_document(openapi30->document);
  ASSERT_TRUE(pets) << message_of(pets);
  EXPECT_EQ(compact_json(pets->at("components").at("schemas").at("Pet")),
            R"({"discriminator":{"mapping":{"cat":"#/components/schemas/Pet_Cat","dog":"Pet_Dog","fox":"Fox",)"
            R"("other":"#/components/schemas/Fox"},"propertyName":"kind"},"oneOf":[{"$ref":"#/components/schemas/Pet_Cat"}]})");

  // The import has given the models those names already, so the export keeps them.
  std::set<std::string> stored;
  for (const auto& model : imported->document.at("schemas").as_array()) stored.emplace(model.at("name").as_string());
  EXPECT_EQ(stored, keys);
}

// The import gives models the names their export will have, so that a document comes back under
// the names it went with; two names made alike stay apart, also from a name that differs only in
// case (the merge compares model names so), and every reference follows.
TEST(ExportComponentNames, TheImportAdoptsTheNamesAndTheyComeBack) {
  const std::string source = R"({"openapi":"3.0.3","info":{"title":"t","version":"1"},
    "paths":{"/s/{id}":{"get":{
      "parameters":[{"name":"id","in":"path","required":true,"schema":{"type":"string"}},
                    {"name":"kinds","in":"query","schema":{"type":"array","items":{"$ref":"#/components/schemas/0%20status"}}}],
      "requestBody":{"content":{"application/json":{"schema":{"$ref":"#/components/schemas/A%20b"}}}},
      "responses":{"200":{"description":"ok","content":{"application/json":{"schema":{"$ref":"#/components/schemas/0   status"}}}}}}}},
    "components":{"schemas":{
      "0   status":{"type":"object","properties":{"other":{"$ref":"#/components/schemas/0 status"}}},
      "0 status":{"type":"string"},
      "a_B":{"type":"object"},
      "A b":{"type":"object","properties":{"s":{"$ref":"#/components/schemas/0   status/properties/other"}}}}}})";
  auto imported = import_document_bytes(kTestProject, source, ImportFormat::json);
  ASSERT_TRUE(imported) << message_of(imported);
  std::vector<std::string> names;
  for (const auto& model : imported->document.at("schemas").as_array()) names.emplace_back(model.at("name").as_string());
  EXPECT_EQ(names, (std::vector<std::string>{"0_status", "0_status_2", "A_b_2", "a_B"}));
  const auto& models = imported->document.at("schemas").as_array();
  EXPECT_EQ(compact_json(models[0].at("schema")),
            R"({"properties":{"other":{"$ref":"#/components/schemas/0_status_2"}},"type":"object"})");
  EXPECT_EQ(compact_json(models[2].at("schema")),
            R"({"properties":{"s":{"$ref":"#/components/schemas/0_status/properties/other"}},"type":"object"})");
  const auto& operation = imported->document.at("operations").at(0);
  EXPECT_EQ(compact_json(operation.at("request_schema")), R"({"$ref":"#/components/schemas/A_b_2"})");
  EXPECT_EQ(compact_json(operation.at("response_schema")), R"({"$ref":"#/components/schemas/0_status"})");
  EXPECT_EQ(compact_json(operation.at("query_fields").at(0).at("items")), R"({"type":"string"})");

  // Export, import and export again: the same names and the same text.
  auto first = render_export(imported->document, DocumentExportFormat::open_api31_json);
  ASSERT_TRUE(first) << message_of(first);
  auto again = import_document_bytes(kTestProject, *first, ImportFormat::json);
  ASSERT_TRUE(again) << message_of(again);
  std::vector<std::string> names_again;
  for (const auto& model : again->document.at("schemas").as_array()) names_again.emplace_back(model.at("name").as_string());
  EXPECT_EQ(names_again, names);
  auto second = render_export(again->document, DocumentExportFormat::open_api31_json);
  ASSERT_TRUE(second) << message_of(second);
  EXPECT_EQ(*second, *first);
}

// A made name is cut to the length a workspace admits for a model name, its number included: a
// long name in Chinese, five characters a letter once made, imports and saves.
TEST(ExportComponentNames, ALongMadeNameFitsTheWorkspace) {
  const std::string chinese = testing::repeated("汉", 100);
  const std::string made = testing::repeated("u6C49", 26).substr(0, 128);
  const ComponentNames names(models_named({chinese, chinese + "!"}));
  EXPECT_EQ(names.component_name(chinese), made);
  EXPECT_EQ(names.component_name(chinese + "!"), made.substr(0, 126) + "_2");

  auto imported = import_document_bytes(kTestProject, R"({"openapi":"3.0.3","info":{"title":"t","version":"1"},
    "paths":{},"components":{"schemas":{")" + chinese + R"(":{"type":"object"},")" + chinese + R"(!":{"type":"string"}}}})",
                                        ImportFormat::json);
  ASSERT_TRUE(imported) << message_of(imported);
  auto stored = api_document::prepare_workspace_for_save(kTestProject, imported->document);
  ASSERT_TRUE(stored) << message_of(stored);
  EXPECT_EQ(stored->content.at("schemas").at(0).at("name").as_string(), made);
}

// A name that only a reference gives gets a placeholder model when the workspace is saved: the
// import makes it a component name as well, so that the placeholder comes back under its name.
TEST(ExportComponentNames, ANameOnlyAReferenceGivesIsMadeOneToo) {
  auto imported = import_document_bytes(kTestProject, R"({"openapi":"3.0.3","info":{"title":"t","version":"1"},
    "paths":{"/s":{"get":{"responses":{"200":{"description":"ok","content":{"application/json":{"schema":
      {"type":"array","items":{"$ref":"#/components/schemas/a%20b"}}}}}}}}},
    "components":{"schemas":{"A_b":{"type":"object","properties":{"x":{"$ref":"#/components/schemas/a b"}}}}}})",
                                        ImportFormat::json);
  ASSERT_TRUE(imported) << message_of(imported);
  const auto& operation = imported->document.at("operations").at(0);
  EXPECT_EQ(compact_json(operation.at("response_schema")), R"({"items":{"$ref":"#/components/schemas/a_b_2"},"type":"array"})");
  auto stored = api_document::prepare_workspace_for_save(kTestProject, std::move(imported->document));
  ASSERT_TRUE(stored) << message_of(stored);
  std::vector<std::string> names;
  for (const auto& model : stored->content.at("schemas").as_array()) names.emplace_back(model.at("name").as_string());
  EXPECT_EQ(names, (std::vector<std::string>{"A_b", "a_b_2"}));
  EXPECT_EQ(compact_json(stored->content.at("schemas").at(0).at("schema")),
            R"({"properties":{"x":{"$ref":"#/components/schemas/a_b_2"}},"type":"object"})");
}

// A "$ref" counts wherever the workspace check reads one (it makes placeholder models for the
// names they give): under an extension member or a keyword it does not know too, but not in data.
TEST(ExportComponentNames, ReferencesOutsideTheKnownKeywordsFollowButDataStays) {
  auto imported = import_document_bytes(kTestProject, R"({"openapi":"3.0.3","info":{"title":"t","version":"1"},
    "paths":{},"components":{"schemas":{"a b":{"type":"string"},"Holder":{"type":"object",
      "propertkes":{"o":{"$ref":"#/components/schemas/a b"}},"x-link":[{"$ref":"#/components/schemas/a%20b"}],
      "properties":{"$ref":{"type":"string"}},"default":{"$ref":"#/components/schemas/a b"}}}}})",
                                        ImportFormat::json);
  ASSERT_TRUE(imported) << message_of(imported);
  EXPECT_EQ(compact_json(imported->document.at("schemas").at(0).at("schema")),
            R"({"default":{"$ref":"#/components/schemas/a b"},"properties":{"$ref":{"type":"string"}},)"
            R"("propertkes":{"o":{"$ref":"#/components/schemas/a_b"}},"type":"object",)"
            R"("x-link":[{"$ref":"#/components/schemas/a_b"}]})");
  auto stored = api_document::prepare_workspace_for_save(kTestProject, std::move(imported->document));
  ASSERT_TRUE(stored) << message_of(stored);
  EXPECT_EQ(stored->content.at("schemas").as_array().size(), 2u);
}

}  // namespace
}  // namespace vuru::core::document_exchange
