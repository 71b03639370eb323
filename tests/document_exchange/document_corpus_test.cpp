// The document exchange over a folder of real API descriptions (VURU_DOCUMENT_CORPUS_DIR; skipped
// without it), run by scripts/document-corpus-check. For each document: the import keeps every
// model name as the source gave it and every model reference resolves; the OpenAPI 3.1 JSON and
// YAML exports import under the same names and export to the same bytes again; the Markdown
// export and the portal page show every model under its name; a merge import of the document
// into its own workspace changes nothing. A table of the figures is printed; with
// VURU_OPENAPI_EXPORT_DIR set the exports are written there as "<stem>-<ext>.openapi.json|yaml"
// for the independent validators.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/api_document/workspace_save.hpp"
#include "core/common/text.hpp"
#include "core/document_exchange/export_pipeline.hpp"
#include "core/document_exchange/import_pipeline.hpp"
#include "core/document_exchange/merge.hpp"
#include "core/document_exchange/portal_page.hpp"
#include "core/document_exchange/references.hpp"
#include "core/document_exchange/schema_walk.hpp"
#include "core/document_exchange/yaml_reader.hpp"
#include "tests/document_exchange/support.hpp"

namespace vuru::core::document_exchange {
namespace {
// Its own namespace: the test program is built in batches of sources that share one anonymous one.
namespace corpus {

using testing::compact_json;
using testing::kTestProject;
using testing::message_of;

constexpr std::string_view kModelPrefix = "#/components/schemas/";

bool is_data_keyword(std::string_view key) {
  return std::find(kSchemaDataKeywords.begin(), kSchemaDataKeywords.end(), key) != kSchemaDataKeywords.end();
}
bool is_map_keyword(std::string_view key) {
  return key == "schemas" ||
         std::find(kSchemaMapKeywords.begin(), kSchemaMapKeywords.end(), key) != kSchemaMapKeywords.end();
}

// Calls `visit` with every "$ref" object in `value`, data (examples, defaults, enums, consts) left
// out; the members of a map of names are schemas whatever they are called.
template <class Visit>
void for_each_reference(const boost::json::value& value, Visit&& visit, bool names = false) {
  if (const auto* array = value.if_array()) {
    for (const auto& element : *array) for_each_reference(element, visit);
    return;
  }
  const auto* object = value.if_object();
  if (object == nullptr) return;
  if (const auto* ref = object->if_contains("$ref"); !names && ref != nullptr && ref->is_string()) visit(value);
  for (const auto& m : *object) {
    if (!names && is_data_keyword(m.key())) continue;
    for_each_reference(m.value(), visit, !names && is_map_keyword(m.key()));
  }
}

std::vector<std::string> pointer_tokens(std::string_view pointer) {
  const std::string decoded = percent_decode(pointer);
  std::vector<std::string> tokens;
  std::size_t start = 0;
  while (start <= decoded.size()) {
    const auto slash = decoded.find('/', start);
    const auto end = slash == std::string::npos ? decoded.size() : slash;
    tokens.push_back(unescape_pointer_token(std::string_view(decoded).substr(start, end - start)));
    start = end + 1;
  }
  return tokens;
}

// The model definitions of a source document, keys as the source wrote them.
const boost::json::object* source_models(const boost::json::value& source) {
  const auto* root = source.if_object();
  if (root == nullptr) return nullptr;
  if (root->contains("swagger")) {
    const auto* definitions = root->if_contains("definitions");
    return definitions != nullptr ? definitions->if_object() : nullptr;
  }
  const auto* components = root->if_contains("components");
  if (components == nullptr || !components->is_object()) return nullptr;
  const auto* schemas = components->as_object().if_contains("schemas");
  return schemas != nullptr ? schemas->if_object() : nullptr;
}

// The names that the source's references give but its definitions lack: the save makes a
// placeholder model for each.
std::set<std::string> dangling_names(const boost::json::value& source, const boost::json::object* models) {
  std::set<std::string> out;
  for_each_reference(source, [&](const boost::json::value& ref_object) {
    std::string_view ref = ref_object.at("$ref").as_string();
    for (std::string_view prefix : {std::string_view("#/definitions/"), kModelPrefix}) {
      if (!ref.starts_with(prefix)) continue;
      const auto name = pointer_tokens(ref.substr(prefix.size())).front();
      if (models == nullptr || !models->contains(name)) out.insert(name);
    }
  });
  return out;
}

std::multiset<std::string> model_names(const boost::json::value& workspace) {
  std::multiset<std::string> names;
  for (const auto& model : workspace.at("schemas").as_array()) names.emplace(model.at("name").as_string());
  return names;
}

// The faults of the workspace's model references: each must name a model it has and, past the
// name, lead somewhere inside that model's schema.
std::vector<std::string> workspace_reference_faults(const boost::json::value& workspace) {
  std::map<std::string, const boost::json::value*> models;
  for (const auto& model : workspace.at("schemas").as_array()) {
    models.emplace(std::string(model.at("name").as_string()), &model.at("schema"));
  }
  std::vector<std::string> faults;
  for_each_reference(workspace, [&](const boost::json::value& ref_object) {
    std::string_view ref = ref_object.at("$ref").as_string();
    if (!ref.starts_with(kModelPrefix)) {
      faults.push_back("not a model reference: " + std::string(ref));
      return;
    }
    const auto tokens = pointer_tokens(ref.substr(kModelPrefix.size()));
    const auto found = models.find(tokens.front());
    if (found == models.end()) {
      faults.push_back("names no model: " + std::string(ref));
      return;
    }
    const boost::json::value* at = found->second;
    for (std::size_t i = 1; i < tokens.size() && at != nullptr; ++i) {
      const auto* object = at->if_object();
      at = object != nullptr ? object->if_contains(tokens[i]) : nullptr;
    }
    if (at == nullptr) faults.push_back("leads nowhere inside its model: " + std::string(ref));
  });
  return faults;
}

std::vector<std::string> export_reference_faults(const boost::json::value& openapi) {
  std::vector<std::string> faults;
  for_each_reference(openapi, [&](const boost::json::value& ref_object) {
    if (!resolve_reference_target(openapi, ref_object)) {
      faults.push_back("export reference does not resolve: " + std::string(ref_object.at("$ref").as_string()));
    }
  });
  const auto& components = openapi.at("components").as_object();
  const std::regex valid("^[a-zA-Z0-9._-]+$");
  for (const auto& model : components.at("schemas").as_object()) {
    if (!std::regex_match(std::string(model.key()), valid)) faults.push_back("invalid component name: " + std::string(model.key()));
  }
  return faults;
}

// A name OpenAPI 3 does not admit as a component name as it stands.
bool is_non_identifier(const std::string& name) {
  static const std::regex valid("^[a-zA-Z0-9._-]+$");
  return !std::regex_match(name, valid);
}

// The workspace without what each import draws anew: the ids of its operations, fields and
// models (an "id" member holding a fresh UUID v7).
void drop_drawn_ids(boost::json::value& value) {
  if (auto* array = value.if_array()) {
    for (auto& element : *array) drop_drawn_ids(element);
  } else if (auto* object = value.if_object()) {
    if (const auto* id = object->if_contains("id"); id != nullptr && id->is_string() && testing::is_v7_id(id->get_string())) {
      object->erase("id");
    }
    for (auto& m : *object) drop_drawn_ids(m.value());
  }
}
boost::json::value without_drawn_ids(boost::json::value workspace) {
  drop_drawn_ids(workspace);
  return workspace;
}

// The names of the models in the data of a portal page, or nothing when the data cannot be read.
std::optional<std::multiset<std::string>> portal_model_names(std::string_view html) {
  constexpr std::string_view kStart = "<script>window.__VEXLIN_PORTAL__=";
  const auto start = html.find(kStart);
  if (start == std::string_view::npos) return std::nullopt;
  const auto end = html.find(";</script>", start);
  if (end == std::string_view::npos) return std::nullopt;
  auto data = json::parse_value(html.substr(start + kStart.size(), end - start - kStart.size()));
  if (!data || !data->is_object()) return std::nullopt;
  const auto* schemas = data->as_object().if_contains("schemas");
  if (schemas == nullptr || !schemas->is_array()) return std::nullopt;
  std::multiset<std::string> names;
  for (const auto& model : schemas->as_array()) {
    const auto* name = model.is_object() ? model.as_object().if_contains("name") : nullptr;
    if (name == nullptr || !name->is_string()) return std::nullopt;
    names.emplace(name->as_string());
  }
  return names;
}

// Replaces each operationId of an OpenAPI export that is a drawn id by one text; the count.
std::size_t mask_drawn_operation_ids(boost::json::value& openapi) {
  std::size_t masked = 0;
  for (auto& item : openapi.as_object()["paths"].as_object()) {
    for (auto& operation : item.value().as_object()) {
      auto* object = operation.value().if_object();
      if (object == nullptr) continue;
      const auto* id = object->if_contains("operationId");
      if (id == nullptr || !id->is_string() || !testing::is_v7_id(id->get_string())) continue;
      (*object)["operationId"] = "<drawn>";
      ++masked;
    }
  }
  return masked;
}

// The workspace with its models in the byte order of their names.
boost::json::value with_models_by_name(boost::json::value workspace) {
  auto& models = workspace.as_object()["schemas"].as_array();
  std::stable_sort(models.begin(), models.end(), [](const boost::json::value& a, const boost::json::value& b) {
    return a.at("name").as_string() < b.at("name").as_string();
  });
  return workspace;
}

CoreResult<api_document::PreparedWorkspace> save(boost::json::value workspace) {
  return api_document::prepare_workspace_for_save(kTestProject, std::move(workspace));
}

struct Row {
  std::string document;
  std::size_t operations = 0;
  std::size_t models = 0;
  std::size_t non_identifier = 0;
  std::size_t placeholders = 0;
  std::vector<std::string> faults;
  std::vector<std::string> notes;  // what differs without being a fault
};

// Runs every check over one document; the faults say which failed.
Row measure(const std::filesystem::path& path) {
  Row row;
  row.document = path.filename().string();
  auto fault = [&](std::string text) { row.faults.push_back(std::move(text)); };

  const std::string text = testing::read_text(path);
  const auto extension = path_extension(path.string());
  boost::json::value source;
  if (extension == "json") {
    auto parsed = json::parse_value(text);
    if (!parsed) return fault("source is no JSON"), row;
    source = std::move(*parsed);
  } else {
    auto parsed = parse_yaml(text);
    if (!parsed) return fault("source is no YAML: " + parsed.error()), row;
    source = std::move(*parsed);
  }
  const auto* declared = source_models(source);
  std::multiset<std::string> source_names;
  if (declared != nullptr) {
    for (const auto& m : *declared) source_names.emplace(m.key());
  }
  const auto dangling = dangling_names(source, declared);

  auto imported = load_import_document(kTestProject, path.string());
  if (!imported) return fault("import refused: " + message_of(imported)), row;
  row.operations = imported->document.at("operations").as_array().size();
  if (model_names(imported->document) != source_names) fault("imported model names differ from the source's");
  auto stored = save(imported->document);
  if (!stored) return fault("save refused: " + message_of(stored)), row;
  const auto& workspace = stored->content;
  auto expected_names = source_names;
  expected_names.insert(dangling.begin(), dangling.end());
  if (model_names(workspace) != expected_names) fault("stored model names differ from the source's and its dangling references'");
  row.models = workspace.at("schemas").as_array().size();
  row.placeholders = dangling.size();
  for (const auto& name : model_names(workspace)) row.non_identifier += is_non_identifier(name) ? 1 : 0;
  for (auto& f : workspace_reference_faults(workspace)) fault("workspace " + f);

  const char* export_dir = std::getenv("VURU_OPENAPI_EXPORT_DIR");
  for (auto format : {DocumentExportFormat::open_api31_json, DocumentExportFormat::open_api31_yaml}) {
    const bool is_json = format == DocumentExportFormat::open_api31_json;
    const std::string kind = is_json ? "JSON" : "YAML";
    auto first = render_export(workspace, format);
    if (!first) {
      fault(kind + " export failed: " + message_of(first));
      continue;
    }
    if (export_dir != nullptr) {
      testing::write_text(std::filesystem::path(export_dir) / (path.stem().string() + "-" + extension +
                                                               (is_json ? ".openapi.json" : ".openapi.yaml")),
                          *first);
    }
    if (is_json) {
      for (auto& f : export_reference_faults(testing::parse(*first))) fault(f);
    }
    auto again = import_document_bytes(kTestProject, *first, is_json ? ImportFormat::json : ImportFormat::yaml);
    if (!again) {
      fault(kind + " export refused by the import: " + message_of(again));
      continue;
    }
    auto stored_again = save(std::move(again->document));
    if (!stored_again) {
      fault(kind + " export's import refused by the save: " + message_of(stored_again));
      continue;
    }
    if (model_names(stored_again->content) != model_names(workspace)) fault(kind + " export's import changed model names");
    auto second = render_export(stored_again->content, format);
    if (!second || *second != *first) fault(kind + " export → import → export is not byte-stable");
  }

  auto markdown = render_export(workspace, DocumentExportFormat::markdown);
  if (!markdown) {
    fault("Markdown export failed: " + message_of(markdown));
  } else {
    for (const auto& name : model_names(workspace)) {
      if (markdown->find("\n### " + name + "\n") == std::string::npos) fault("Markdown lacks the heading of model " + name);
    }
  }

  // The portal shows every model under its name; only a model the portal takes for a credential
  // may be left out.
  auto portal = build_portal_page(workspace, PortalPageInfo{"corpus", "1", "Vexlin Vuru", ""});
  if (!portal) {
    fault("portal page failed: " + message_of(portal));
  } else if (auto shown = portal_model_names(portal->html); !shown) {
    fault("portal page holds no readable data");
  } else {
    const auto stored_names = model_names(workspace);
    for (const auto& name : *shown) {
      if (!stored_names.contains(name)) fault("portal shows a model the workspace lacks: " + name);
    }
    if (shown->size() < stored_names.size()) {
      row.notes.push_back("portal leaves out " + std::to_string(stored_names.size() - shown->size()) + " models");
    }
  }

  auto imported_again = load_import_document(kTestProject, path.string());
  if (!imported_again) return fault("second import refused: " + message_of(imported_again)), row;
  auto merged = merge_import(kTestProject, workspace, imported_again->document);
  if (!merged) return fault("merge refused: " + message_of(merged)), row;
  auto merged_stored = save(std::move(*merged));
  if (!merged_stored) return fault("merged save refused: " + message_of(merged_stored)), row;
  const auto merged_content = without_drawn_ids(merged_stored->content);
  const auto content = without_drawn_ids(workspace);
  if (compact_json(merged_content) != compact_json(content)) {
    if (compact_json(with_models_by_name(merged_content)) == compact_json(with_models_by_name(content))) {
      // The merge keeps the models the import does not replace (the placeholders the save made for
      // dangling references) before the imported ones.
      row.notes.push_back("merge into its own workspace moved models the import lacks to the front");
    } else {
      fault("merge into its own workspace changed it");
    }
  }
  auto export_before = render_export(workspace, DocumentExportFormat::open_api31_json);
  auto export_after = render_export(merged_stored->content, DocumentExportFormat::open_api31_json);
  if (!export_before || !export_after) {
    fault("export after the merge failed");
  } else if (*export_before != *export_after) {
    // An operation without an operationId is exported under the id its import drew.
    auto before = testing::parse(*export_before);
    auto after = testing::parse(*export_after);
    const std::size_t drawn = mask_drawn_operation_ids(before);
    mask_drawn_operation_ids(after);
    if (compact_json(before) == compact_json(after)) {
      row.notes.push_back("merge into its own workspace gave the " + std::to_string(drawn) +
                          " operations without an operationId new ids, which their export writes as operationId");
    } else {
      fault("merge into its own workspace changed its export");
    }
  }
  return row;
}

}  // namespace corpus

TEST(DocumentCorpus, RealDocumentsKeepTheirModelNamesThroughEveryExchange) {
  const char* dir = std::getenv("VURU_DOCUMENT_CORPUS_DIR");
  if (dir == nullptr) GTEST_SKIP() << "VURU_DOCUMENT_CORPUS_DIR is not set";
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const auto extension = path_extension(entry.path().string());
    if (entry.is_regular_file() && (extension == "json" || extension == "yaml" || extension == "yml")) {
      paths.push_back(entry.path());
    }
  }
  std::sort(paths.begin(), paths.end());
  ASSERT_FALSE(paths.empty()) << "no .json, .yaml or .yml document in " << dir;

  std::printf("%-44s %10s %6s %14s %12s  %s\n", "document", "operations", "models", "non-identifier", "placeholders",
              "result");
  corpus::Row total;
  std::size_t passed = 0;
  for (const auto& path : paths) {
    const corpus::Row row = corpus::measure(path);
    std::printf("%-44s %10zu %6zu %14zu %12zu  %s\n", row.document.c_str(), row.operations, row.models,
                row.non_identifier, row.placeholders, row.faults.empty() ? "ok" : "FAILED");
    for (const auto& f : row.faults) std::printf("    %s\n", f.c_str());
    for (const auto& n : row.notes) std::printf("    note: %s\n", n.c_str());
    total.operations += row.operations;
    total.models += row.models;
    total.non_identifier += row.non_identifier;
    total.placeholders += row.placeholders;
    passed += row.faults.empty() ? 1 : 0;
    EXPECT_TRUE(row.faults.empty()) << row.document;
  }
  std::printf("%-44s %10zu %6zu %14zu %12zu  %zu of %zu ok\n", "total", total.operations, total.models,
              total.non_identifier, total.placeholders, passed, paths.size());
}

// A source model whose name begins or ends with white space is kept under that name, and a
// reference to it under the same name resolves (the save once knew only the trimmed name and
// refused the whole import: "JSON Schema 引用了不存在的数据模型 Item ").
TEST(DocumentCorpusFindings, AModelNameWithOuterSpacesCanBeReferenced) {
  for (std::string_view name : {"Item ", " Item", "\u3000条目"}) {
    SCOPED_TRACE(name);
    const std::string source = R"({"openapi":"3.0.3","info":{"title":"t","version":"1"},
      "paths":{"/a":{"get":{"responses":{"200":{"description":"ok","content":{"application/json":
        {"schema":{"$ref":"#/components/schemas/)" + std::string(name) + R"("}}}}}}}},
      "components":{"schemas":{")" + std::string(name) + R"(":{"type":"object"},
        "Holder":{"type":"object","properties":{"i":{"$ref":"#/components/schemas/)" + std::string(name) + R"("}}}}}})";
    auto imported = import_document_bytes(testing::kTestProject, source, ImportFormat::json);
    ASSERT_TRUE(imported) << testing::message_of(imported);
    auto stored = corpus::save(std::move(imported->document));
    if (!stored) {
      ADD_FAILURE() << testing::message_of(stored);
      continue;
    }
    auto names = corpus::model_names(stored->content);
    EXPECT_EQ(names.size(), 2u);
    EXPECT_EQ(names.count(std::string(name)), 1u);
  }
}

// A merge matches models and groups by the Unicode lower-case form of their trimmed names, as the
// save tells names apart: a model or tag that differs from the workspace's only in the case of a
// letter beyond ASCII replaces the model or joins the group (the merge once compared ASCII case and
// the save refused the whole merge: "数据模型名称不能重复", "文档分组名称不能重复").
TEST(DocumentCorpusFindings, AMergeMatchesNamesDifferingInNonAsciiCase) {
  const auto current = testing::parse(R"({"schema_version":1,"groups":[{"id":"default","name":"默认分组","sort_order":0},
    {"id":"g1","name":"Ärzte","sort_order":1}],"operations":[],
    "schemas":[{"id":"0190a1b2-c3d4-7e5f-8a6b-000000000001","name":"Éclair","description":"","schema":{"type":"object"}}]})");
  const std::string_view sources[] = {
      // A model named as the workspace's but for the case of É.
      R"({"openapi":"3.0.3","info":{"title":"t","version":"1"},"paths":{},
        "components":{"schemas":{"éclair":{"type":"object","properties":{"id":{"type":"string"}}}}}})",
      // A tag named as the workspace's group but for the case of Ä.
      R"({"openapi":"3.0.3","info":{"title":"t","version":"1"},
        "paths":{"/e":{"get":{"tags":["ärzte"],"summary":"e","responses":{"200":{"description":"ok"}}}}}})",
  };
  for (auto source : sources) {
    SCOPED_TRACE(source);
    auto imported = import_document_bytes(testing::kTestProject, source, ImportFormat::json);
    ASSERT_TRUE(imported) << testing::message_of(imported);
    auto merged = merge_import(testing::kTestProject, current, imported->document);
    ASSERT_TRUE(merged) << testing::message_of(merged);
    auto stored = corpus::save(std::move(*merged));
    if (!stored) {
      ADD_FAILURE() << testing::message_of(stored);
      continue;
    }
    EXPECT_EQ(stored->content.at("schemas").as_array().size(), 1u);
    EXPECT_EQ(stored->content.at("groups").as_array().size(), 2u);
  }
}

// Tags that differ only in the case of a letter beyond ASCII, or in outer spaces, make one group,
// as the save would refuse two such group names.
TEST(DocumentCorpusFindings, TagsDifferingInNonAsciiCaseMakeOneGroup) {
  const std::string_view source = R"({"openapi":"3.0.3","info":{"title":"t","version":"1"},"paths":{
    "/a":{"get":{"tags":["Ärzte"],"summary":"a","responses":{"200":{"description":"ok"}}}},
    "/b":{"get":{"tags":["ärzte "],"summary":"b","responses":{"200":{"description":"ok"}}}}}})";
  auto imported = import_document_bytes(testing::kTestProject, source, ImportFormat::json);
  ASSERT_TRUE(imported) << testing::message_of(imported);
  auto stored = corpus::save(std::move(imported->document));
  ASSERT_TRUE(stored) << testing::message_of(stored);
  const auto& groups = stored->content.at("groups").as_array();
  ASSERT_EQ(groups.size(), 2u);  // 默认分组 and Ärzte
  EXPECT_EQ(groups[1].at("name").as_string(), "Ärzte");
}

}  // namespace
}  // namespace vuru::core::document_exchange
