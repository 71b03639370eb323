// Component names of the OpenAPI 3.1 export: model names OpenAPI does not admit
// (^[a-zA-Z0-9._-]+$) become valid, unique names in the export only, every reference follows
// them, and the import of the export gives the names back.

#include "core/document_exchange/component_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/api_document/workspace_save.hpp"
#include "core/document_exchange/export_pipeline.hpp"
#include "core/document_exchange/import_pipeline.hpp"
#include "core/document_exchange/merge.hpp"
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
      // A valid name keeps itself, wherever it stands; made names take the next free number in
      // the byte order of the names they are made of.
      {{"A[B]", "A_B", "A B", "A_B_2", "A(B)"}, {"A_B_5", "A_B", "A_B_3", "A_B_2", "A_B_4"}},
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
    // The models' order does not change what each is called.
    const std::vector<std::string> reversed(c.models.rbegin(), c.models.rend());
    const ComponentNames names_reversed(models_named(reversed));
    for (std::size_t i = 0; i < c.models.size(); ++i) EXPECT_EQ(names_reversed.component_name(c.models[i]), got[i]);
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

  // The workspace keeps the source's names; the export records them beside the components.
  std::set<std::string> stored;
  for (const auto& model : imported->document.at("schemas").as_array()) stored.emplace(model.at("name").as_string());
  EXPECT_EQ(stored, (std::set<std::string>{"ODataQueryOptions[AbaDetails]", "Page[Id]", "Page_Id", "Plain"}));
  EXPECT_EQ(compact_json(exported->at("components").at("x-vexlin-model-names")),
            R"({"ODataQueryOptions_AbaDetails":"ODataQueryOptions[AbaDetails]","Page_Id_2":"Page[Id]"})");
}

std::vector<std::string> model_names(const boost::json::value& document) {
  std::vector<std::string> names;
  for (const auto& model : document.at("schemas").as_array()) names.emplace_back(model.at("name").as_string());
  return names;
}

// Exports `document` as OpenAPI 3.1 JSON, imports that and exports it again: the import must give
// back the names the document had, and the second export must be the first one's text.
std::string expect_round_trip(const boost::json::value& document) {
  auto first = render_export(document, DocumentExportFormat::open_api31_json);
  EXPECT_TRUE(first) << message_of(first);
  if (!first) return {};
  auto again = import_document_bytes(kTestProject, *first, ImportFormat::json);
  EXPECT_TRUE(again) << message_of(again);
  if (!again) return {};
  auto names = model_names(document);
  auto names_again = model_names(again->document);
  std::sort(names.begin(), names.end());
  std::sort(names_again.begin(), names_again.end());
  EXPECT_EQ(names_again, names);
  auto second = render_export(again->document, DocumentExportFormat::open_api31_json);
  EXPECT_TRUE(second) << message_of(second);
  if (second) {
    EXPECT_EQ(*second, *first);
  }
  return *first;
}

// The import keeps the names a source gives, Chinese, Japanese, emoji and punctuation as they
// are, with every reference as written; only the export makes component names of them, and the
// import of the export gives the names back, so that it exports to the same text again.
TEST(ExportComponentNames, TheImportKeepsTheNamesAndTheExportGivesThemBack) {
  const std::string source = R"({"openapi":"3.0.3","info":{"title":"t","version":"1"},
    "paths":{"/s/{id}":{"get":{
      "parameters":[{"name":"id","in":"path","required":true,"schema":{"type":"string"}},
                    {"name":"kinds","in":"query","schema":{"type":"array","items":{"$ref":"#/components/schemas/0%20status"}}}],
      "requestBody":{"content":{"application/json":{"schema":{"$ref":"#/components/schemas/%E7%94%A8%E6%88%B7"}}}},
      "responses":{"200":{"description":"ok","content":{"application/json":{"schema":{"$ref":"#/components/schemas/Result«User»"}}}}}}}},
    "components":{"schemas":{
      "0   status":{"type":"object","properties":{"other":{"$ref":"#/components/schemas/0 status"}}},
      "0 status":{"type":"string"},
      "a_B":{"type":"object"},
      "用户":{"type":"object","properties":{"s":{"$ref":"#/components/schemas/0   status/properties/other"},
        "o":{"$ref":"#/components/schemas/注文"},"e":{"$ref":"#/components/schemas/😀"}}},
      "注文":{"type":"object","properties":{"p":{"$ref":"#/components/schemas/a~1b"}}},
      "😀":{"type":"string"},
      "a/b":{"type":"integer"},
      "50%~off":{"type":"object","properties":{"r":{"$ref":"#/components/schemas/Result%C2%ABUser%C2%BB"}}},
      "Result«User»":{"type":"object","properties":{"n":{"$ref":"#/components/schemas/50%25~0off"}}}}}})";
  auto imported = import_document_bytes(kTestProject, source, ImportFormat::json);
  ASSERT_TRUE(imported) << message_of(imported);
  auto names = model_names(imported->document);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"0   status", "0 status", "50%~off", "Result«User»", "a/b", "a_B", "注文",
                                             "用户", "😀"}));
  const auto& operation = imported->document.at("operations").at(0);
  EXPECT_EQ(compact_json(operation.at("request_schema")), R"({"$ref":"#/components/schemas/%E7%94%A8%E6%88%B7"})");
  EXPECT_EQ(compact_json(operation.at("response_schema")), R"({"$ref":"#/components/schemas/Result«User»"})");
  auto stored = api_document::prepare_workspace_for_save(kTestProject, imported->document);
  ASSERT_TRUE(stored) << message_of(stored);
  EXPECT_EQ(stored->content.at("schemas").as_array().size(), 9u);

  const std::string exported = expect_round_trip(stored->content);
  const auto document = parse(exported);
  EXPECT_EQ(compact_json(document.at("components").at("x-vexlin-model-names")),
            R"({"0_status":"0   status","0_status_2":"0 status","50_off":"50%~off","Result_User":"Result«User»",)"
            R"("a_b_2":"a/b","model":"😀","u6CE8u6587":"注文","u7528u6237":"用户"})");
  EXPECT_EQ(compact_json(document.at("components").at("schemas").at("u7528u6237")),
            R"({"properties":{"e":{"$ref":"#/components/schemas/model"},"o":{"$ref":"#/components/schemas/u6CE8u6587"},)"
            R"("s":{"$ref":"#/components/schemas/0_status/properties/other"}},"type":"object"})");
  EXPECT_EQ(compact_json(document.at("components").at("schemas").at("50_off")),
            R"({"properties":{"r":{"$ref":"#/components/schemas/Result_User"}},"type":"object"})");
  // "a/b" made differs from the valid "a_B" in ASCII case only: the valid name keeps itself.
  EXPECT_EQ(compact_json(document.at("components").at("schemas").at("a_b_2")), R"({"type":"integer"})");
  EXPECT_EQ(compact_json(document.at("components").at("schemas").at("a_B")), R"({"type":"object"})");
}

// A recorded name is given back only where it can be a model's: to a component the document has,
// and not where another model, or another recorded name, already has it.
TEST(ExportComponentNames, TheImportGivesBackOnlyNamesThatFit) {
  auto imported = import_document_bytes(kTestProject, R"({"openapi":"3.1.0","info":{"title":"t","version":"1"},"paths":{},
    "components":{"schemas":{"u7528u6237":{"type":"object"},"Taken":{"type":"object"},"Other":{"type":"object"},
      "A":{"type":"object"},"B":{"type":"object"},"Holder":{"$ref":"#/components/schemas/u7528u6237"}},
      "x-vexlin-model-names":{"u7528u6237":"用户","Other":"TAKEN","Missing":"gone","A":"同","B":"同","Holder":7}}})",
                                        ImportFormat::json);
  ASSERT_TRUE(imported) << message_of(imported);
  auto names = model_names(imported->document);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"B", "Holder", "Other", "Taken", "同", "用户"}));
  for (const auto& model : imported->document.at("schemas").as_array()) {
    if (model.at("name") == "Holder") {
      EXPECT_EQ(compact_json(model.at("schema")), R"({"$ref":"#/components/schemas/用户"})");
    }
  }
}

// A merge import matches models by the names they have, so a model made in the client is
// replaced by the imported one of the same name, and the imported operations point at it.
TEST(ExportComponentNames, AMergeMatchesAModelByItsName) {
  const auto current = parse(R"({"schema_version":1,"groups":[{"id":"default","name":"默认分组","sort_order":0}],
    "operations":[],"schemas":[{"id":"0190a1b2-c3d4-7e5f-8a6b-000000000001","name":"用户","description":"",
      "schema":{"type":"object"}}]})");
  auto imported = import_document_bytes(kTestProject, R"({"openapi":"3.0.3","info":{"title":"t","version":"1"},
    "paths":{"/u":{"get":{"summary":"u","responses":{"200":{"description":"ok","content":{"application/json":
      {"schema":{"$ref":"#/components/schemas/用户"}}}}}}}},
    "components":{"schemas":{"用户":{"type":"object","properties":{"id":{"type":"string"}}}}}})",
                                        ImportFormat::json);
  ASSERT_TRUE(imported) << message_of(imported);
  auto merged = merge_import(kTestProject, current, imported->document);
  ASSERT_TRUE(merged) << message_of(merged);
  EXPECT_EQ(model_names(*merged), std::vector<std::string>{"用户"});
  EXPECT_EQ(compact_json(merged->at("schemas").at(0).at("schema")), R"({"properties":{"id":{"type":"string"}},"type":"object"})");
  EXPECT_EQ(compact_json(merged->at("operations").at(0).at("response_schema")), R"({"$ref":"#/components/schemas/用户"})");
}

// A made name is cut to the length a workspace admits for a model name, its number included; the
// workspace keeps the long name in Chinese itself, and its export comes back under it.
TEST(ExportComponentNames, ALongNameIsKeptAndItsMadeNameFits) {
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
  EXPECT_EQ(model_names(stored->content), (std::vector<std::string>{chinese, chinese + "!"}));
  expect_round_trip(stored->content);
}

// A name that only a reference gives gets a placeholder model under that name when the workspace
// is saved; its export renames it as any other, and it comes back.
TEST(ExportComponentNames, ANameOnlyAReferenceGivesComesBackToo) {
  auto imported = import_document_bytes(kTestProject, R"({"openapi":"3.0.3","info":{"title":"t","version":"1"},
    "paths":{"/s":{"get":{"responses":{"200":{"description":"ok","content":{"application/json":{"schema":
      {"type":"array","items":{"$ref":"#/components/schemas/a%20b"}}}}}}}}},
    "components":{"schemas":{"A_b":{"type":"object","properties":{"x":{"$ref":"#/components/schemas/a b"}}}}}})",
                                        ImportFormat::json);
  ASSERT_TRUE(imported) << message_of(imported);
  auto stored = api_document::prepare_workspace_for_save(kTestProject, std::move(imported->document));
  ASSERT_TRUE(stored) << message_of(stored);
  EXPECT_EQ(model_names(stored->content), (std::vector<std::string>{"A_b", "a b"}));
  const auto exported = parse(expect_round_trip(stored->content));
  EXPECT_EQ(compact_json(exported.at("components").at("schemas").at("A_b")),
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
  auto stored = api_document::prepare_workspace_for_save(kTestProject, std::move(imported->document));
  ASSERT_TRUE(stored) << message_of(stored);
  EXPECT_EQ(stored->content.at("schemas").as_array().size(), 2u);
  const auto exported = parse(expect_round_trip(stored->content));
  EXPECT_EQ(compact_json(exported.at("components").at("schemas").at("Holder")),
            R"({"default":{"$ref":"#/components/schemas/a b"},"properties":{"$ref":{"type":"string"}},)"
            R"("propertkes":{"o":{"$ref":"#/components/schemas/a_b"}},"type":"object",)"
            R"("x-link":[{"$ref":"#/components/schemas/a_b"}]})");
}

}  // namespace
}  // namespace vuru::core::document_exchange
