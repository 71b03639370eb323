// The document service's import and export on a real, encrypted workspace: an applied import is
// what the next load returns, with the revision raised; an export writes the stored workspace.

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/api_document/import_apply.hpp"
#include "core/api_document/service.hpp"
#include "core/document_keyring/envelope.hpp"
#include "platform/credential_store_in_memory.hpp"

namespace vuru::core::api_document {
namespace {

namespace fs = std::filesystem;
namespace dx = document_exchange;

const Uuid kExUser = Uuid::parse("0190a1b2-0000-7000-8000-0000000001a1").value();
const Uuid kExProject = Uuid::parse("0190a1b2-0000-7000-8000-0000000001b2").value();
const Uuid kExKeyring = Uuid::parse("0190a1b2-0000-7000-8000-0000000001c3").value();
// The master key is stored under this origin and the service is built with the same one; the two
// have to agree for the service to find its key.
constexpr std::string_view kExOrigin = "https://api.example.test";

// Both operations share one path, so the expected count of 2 shows that methods are counted and
// not paths.
constexpr std::string_view kTwoOperations = R"({"openapi":"3.0.3","info":{"title":"Pets","version":"1"},
  "paths":{"/pets":{"get":{"operationId":"listPets","responses":{"200":{"description":"ok"}}},
                    "post":{"operationId":"addPet","responses":{"201":{"description":"made"}}}}}})";

// "CODE: message" of a failure, "<ok>" for success.
template <class T>
std::string outcome_of(const CoreResult<T>& result) {
  if (result) return "<ok>";
  // Code and message are joined, so two outcomes compare equal only when both parts agree. Other
  // kinds of error have no such prefix, which the refusal checks below make use of.
  if (const auto* doc = result.error().template get_if<errors::ApiDocument>()) return doc->code + ": " + doc->message;
  return result.error().display();
}

// The piece may be a multi-byte character: 64 copies of a Chinese character are 64 characters but
// 192 bytes in UTF-8, which tells a limit in characters from one in bytes.
std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// An OpenAPI 3.0 document of one GET operation on `path` with `operation` members, answering
// with component schema A.
std::string one_operation(std::string_view path, std::string_view operation, std::string_view schemas) {
  // The operation text is followed directly by the responses member, so it must be empty or end
  // with a comma. The schemas text is a list of members without outer braces and has to define A,
  // which the response refers to.
  return std::string(R"({"openapi":"3.0.3","info":{"title":"T","version":"1"},"paths":{)") + '"' + std::string(path) +
         R"(":{"get":{)" + std::string(operation) +
         R"("responses":{"200":{"description":"ok","content":{"application/json":{"schema":{"$ref":"#/components/schemas/A"}}}}}}}},"components":{"schemas":{)" +
         std::string(schemas) + "}}}";
}

// 1,200 operations under 40 tags of 64 characters, each with an operation id of 256 and a
// summary of 128 characters, and schemas whose examples, defaults, enumerations and constants
// hold objects shaped like references, beside properties named like those keywords.
std::string large_description() {
  boost::json::object schemas;
  for (int i = 0; i < 300; ++i) {
    // The references form a ring, S0 to S1 and so on until S299 points back to S0, so each one
    // resolves and the models are recursive.
    const std::string next = "#/components/schemas/S" + std::to_string((i + 1) % 300);
    // Only e0 is ever defined among the examples. The other targets do not exist, so an import
    // that took this data for references would trip over them.
    const boost::json::value data_ref = {{"$ref", "#/components/examples/e" + std::to_string(i)}};
    boost::json::object properties;
    // Inside a map of properties, example is a property name, so this is a genuine reference,
    // unlike the example member of the schema built below.
    properties["example"] = {{"$ref", next}};
    properties["default"] = {{"type", "string"}, {"default", data_ref}};
    properties["kind"] = {{"enum", boost::json::array{data_ref, "plain"}}};
    properties["fixed"] = {{"const", data_ref}};
    // Both roles in one schema: the reference under items counts, the one under examples is plain
    // data.
    properties["items"] = {{"type", "array"}, {"items", {{"$ref", next}}}, {"examples", boost::json::array{data_ref}}};
    schemas["S" + std::to_string(i)] = {{"type", "object"}, {"example", {{"$ref", "#/components/examples/e0"}, {"id", i}}},
                                        {"properties", std::move(properties)}};
  }
  boost::json::object examples;
  // An example value is data too, even though this target happens to be a model that exists.
  examples["e0"] = {{"value", {{"$ref", "#/components/schemas/S0"}}}};
  boost::json::object paths;
  for (int i = 0; i < 1200; ++i) {
    const std::string number = std::to_string(i);
    // Two Chinese characters, the group number and the padding add up to 64: group 7 takes one
    // digit and 61 letters, group 12 two digits and 60 letters.
    const std::string tag = "分组" + std::to_string(i % 40) + std::string(62 - std::to_string(i % 40).size(), 't');
    // Two letters, the number and the padding make 256 characters for every index, the longest id
    // that is used in an accepted document here.
    const std::string operation_id = "op" + number + std::string(254 - number.size(), 'x');
    // "Operation " is 10 characters long, and the number with its padding fills the remaining 118
    // of the 128.
    const std::string summary = "Operation " + number + std::string(118 - number.size(), 's');
    boost::json::object media;
    // With 1,200 operations over 300 schemas, each schema answers four operations.
    media["schema"] = {{"$ref", "#/components/schemas/S" + std::to_string(i % 300)}};
    // Half of the operations name their example through a reference to e0, which does exist, so
    // references to examples outside schemas are present as well.
    if (i % 2 == 0) media["examples"] = {{"first", {{"$ref", "#/components/examples/e0"}}}};
    boost::json::object operation;
    operation["operationId"] = operation_id;
    operation["summary"] = summary;
    operation["tags"] = boost::json::array{boost::json::string(tag)};
    operation["responses"] = {{"200", {{"description", "ok"}, {"content", {{"application/json", std::move(media)}}}}}};
    paths["/items" + number] = {{"get", std::move(operation)}};
  }
  boost::json::object root;
  root["openapi"] = "3.0.3";
  root["info"] = {{"title", "Large"}, {"version", "1"}};
  root["paths"] = std::move(paths);
  root["components"] = {{"schemas", std::move(schemas)}, {"examples", std::move(examples)}};
  return boost::json::serialize(root);
}

// Each test gets a workspace directory of its own and a credential store held in memory. The
// service is built last, from the workspace, the store and the origin, once the project directory
// and the master key exist, because an apply has to encrypt what it stores.
class ServiceExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    // A random id in the directory name keeps tests that run at the same time out of each other's
    // files.
    app_ = fs::temp_directory_path() / ("vuru-docex-" + Uuid::v4().value().to_string());
    workspace_ = content_workspace::ContentWorkspace::open_for_environment(app_, "production").value();
    workspace_->ensure_project_directory(kExUser, kExProject, "pets").value();
    store_ = std::make_shared<platform::InMemoryCredentialStore>();
    std::array<std::uint8_t, 32> key{};
    key.fill(9);
    // Version 1 of the keyring gets a fixed key of 32 bytes, each 9. Nothing here depends on the
    // value, only on a key being present.
    ASSERT_TRUE(document_keyring::save_master_key({*store_, kExOrigin}, kExUser, kExKeyring, 1,
                                                  document_keyring::Secret32{std::span<const std::uint8_t, 32>(key)}));
    service_ = std::make_unique<ApiDocumentService>(workspace_, store_, std::string(kExOrigin));
    source_ = app_ / "pets.json";
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before a test opens it.
    std::ofstream(source_) << kTwoOperations;
  }
  // Sources, exports and the encrypted workspace all lie below this directory, so one removal
  // clears them.
  void TearDown() override { fs::remove_all(app_); }

  // The outcomes of a preview, a replacing apply and a merging apply of `text` into a project of
  // its own, whose workspace file exists afterwards only when an apply succeeded.
  struct ImportOutcomes {
    // Handed back so that a test can load what was stored.
    Uuid project;
    std::string preview;
    std::string replace;
    std::string merge;
    // Read after both applies, so a file left by either of them shows.
    bool is_stored = false;
  };
  ImportOutcomes import_into_new_project(std::string_view text, std::string_view extension = "json") {
    const Uuid project = Uuid::v4().value();
    // The counter is raised here first, and the source file name below uses the raised value: the
    // first call works with project p1 and source-1.json.
    EXPECT_TRUE(workspace_->ensure_project_directory(kExUser, project, "p" + std::to_string(++projects_)));
    const fs::path source = app_ / ("source-" + std::to_string(projects_) + "." + std::string(extension));
    std::ofstream(source, std::ios::binary) << text;
    ImportOutcomes out;
    out.project = project;
    // The preview runs first, while the project has no workspace file, so its verdict cannot
    // depend on stored content.
    out.preview = outcome_of(service_->preview_import(project, source.string()));
    out.replace = outcome_of(service_->apply_import(kExUser, project, source.string(), DocumentImportMode::replace));
    // The merge starts from what the replacing apply stored; if that one was refused, it starts
    // from a project without a file.
    out.merge = outcome_of(service_->apply_import(kExUser, project, source.string(), DocumentImportMode::merge));
    out.is_stored = fs::exists(service_->workspace_file_path(kExUser, project));
    return out;
  }

  int projects_ = 0;
  fs::path app_;
  fs::path source_;
  std::shared_ptr<content_workspace::ContentWorkspace> workspace_;
  std::shared_ptr<platform::InMemoryCredentialStore> store_;
  std::unique_ptr<ApiDocumentService> service_;
};

TEST_F(ServiceExchange, AppliedImportIsWhatTheNextLoadReads) {
  auto preview = service_->preview_import(kExProject, source_.string());
  ASSERT_TRUE(preview) << preview.error().display();
  EXPECT_EQ(preview->operation_count, 2u);
  // A preview reports its counts without creating the workspace file.
  EXPECT_FALSE(fs::exists(service_->workspace_file_path(kExUser, kExProject)));

  auto applied = service_->apply_import(kExUser, kExProject, source_.string(), DocumentImportMode::replace);
  ASSERT_TRUE(applied) << applied.error().display();
  auto loaded = service_->load_workspace(kExUser, kExProject);
  ASSERT_TRUE(loaded) << loaded.error().display();
  EXPECT_EQ(loaded->operation_count, 2u);
  // The revision returned by the apply has to be the one recorded on disk, or a caller would go on
  // with a stale number.
  EXPECT_EQ(loaded->local_revision, applied->workspace.local_revision);
  EXPECT_TRUE(loaded->dirty);

  // A merge of the same file adds the two operations again under fresh ids.
  auto merged = service_->apply_import(kExUser, kExProject, source_.string(), DocumentImportMode::merge);
  ASSERT_TRUE(merged) << merged.error().display();
  // The merge is saved as a single change, so the revision rises by exactly one however many
  // operations it brings in.
  EXPECT_EQ(merged->workspace.local_revision, applied->workspace.local_revision + 1);
  // This counts what came from the source file, not what the workspace holds in total.
  EXPECT_EQ(merged->imported_operation_count, 2u);
}

TEST_F(ServiceExchange, ExportWritesTheStoredWorkspace) {
  // The export reads the stored workspace, so something has to be imported before it.
  ASSERT_TRUE(service_->apply_import(kExUser, kExProject, source_.string(), DocumentImportMode::replace));
  const fs::path target = app_ / "out.json";
  auto exported = service_->export_document(kExUser, kExProject, target.string(), dx::DocumentExportFormat::open_api31_json);
  ASSERT_TRUE(exported) << exported.error().display();
  EXPECT_EQ(exported->operation_count, 2u);
  // The reported size is checked against the file on disk, not against a text held in memory.
  EXPECT_EQ(exported->output_bytes, fs::file_size(target));
  std::ifstream in(target);
  // The extra parentheses around the first iterator keep the line from being parsed as a function
  // declaration.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\"/pets\""), std::string::npos);
  // The source said 3.0.3, so this version shows that the document was written in the requested
  // format and not copied through.
  EXPECT_NE(text.find("\"3.1.0\""), std::string::npos);
}

TEST_F(ServiceExchange, PreviewRefusesWhatApplyRefusesWithTheSameError) {
  constexpr std::string_view kSchemaA = R"("A":{"type":"object"})";
  // Swagger 2.0 puts the schema directly on the response, so this row takes a different route to
  // the same kind of refused reference.
  constexpr std::string_view kSwaggerOutsideRef =
      R"({"swagger":"2.0","info":{"title":"S","version":"1"},"paths":{"/a":{"get":{"responses":)"
      R"({"200":{"description":"ok","schema":{"$ref":"#/x/Y"}}}}}}})";
  struct Case {
    const char* name;
    std::string text;
    bool is_accepted;
  };
  // The limits are tested from both sides. A tag passes at 64 characters and is refused at 65,
  // while a name past 128 is shortened and still accepted. Without a summary the path serves as
  // the name: a slash and 127 letters make 128 characters. The row with the 257-character id has a
  // short summary beside it, so its refusal comes from the id. In the blank name, \t is a JSON
  // escape for a tab.
  const Case cases[] = {
      {"reference-shaped data in a schema",
       one_operation("/a", "", R"("A":{"type":"object","example":{"$ref":"#/components/examples/a"},)"
                               R"("default":{"$ref":"#/components/examples/b"},"enum":[{"$ref":"#/c"}],)"
                               R"("const":{"$ref":"#/d"},"examples":[{"$ref":"#/e"}],)"
                               R"("properties":{"example":{"$ref":"#/components/schemas/A"}}})"),
       true},
      {"tag of 64 characters", one_operation("/a", R"("tags":[")" + repeated("标", 64) + R"("],)", kSchemaA), true},
      {"tag of 65 characters", one_operation("/a", R"("tags":[")" + repeated("标", 65) + R"("],)", kSchemaA), false},
      {"summary of 128 characters", one_operation("/a", R"("summary":")" + repeated("名", 128) + R"(",)", kSchemaA), true},
      // A longer name is cut on import (with a warning) rather than refusing the document.
      {"summary of 129 characters", one_operation("/a", R"("summary":")" + repeated("名", 129) + R"(",)", kSchemaA), true},
      {"path of 128 characters as the name", one_operation("/" + repeated("p", 127), "", kSchemaA), true},
      {"path of 129 characters as the name", one_operation("/" + repeated("p", 128), "", kSchemaA), true},
      {"operation id of 257 characters", one_operation("/a", R"("operationId":")" + repeated("i", 257) + R"(","summary":"s",)", kSchemaA), false},
      {"type that is not a JSON Schema type", one_operation("/a", "", R"("A":{"type":"bogus"})"), false},
      {"component schema that is a number", one_operation("/a", "", R"("A":5)"), false},
      // A model needs a name: an empty or blank one is refused, never stored (and lost on export).
      {"component schema with an empty name", one_operation("/a", "", std::string(kSchemaA) + R"(,"":{"type":"object"})"), false},
      {"component schema with a blank name", one_operation("/a", "", std::string(kSchemaA) + R"(," \t":{"type":"object"})"), false},
      {"local reference outside the models", one_operation("/a", "", R"("A":{"items":{"$ref":"#/x/Y"}})"), false},
      {"Swagger local reference outside the models", std::string(kSwaggerOutsideRef), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new project for each row means that a stored file can only come from that row.
    const auto outcomes = import_into_new_project(c.text);
    // Equal text means equal code and message, so a user is told the same thing before and after
    // choosing to apply.
    EXPECT_EQ(outcomes.replace, outcomes.preview);
    EXPECT_EQ(outcomes.merge, outcomes.preview);
    if (c.is_accepted) {
      EXPECT_EQ(outcomes.preview, "<ok>");
      EXPECT_TRUE(outcomes.is_stored);
    } else {
      EXPECT_TRUE(outcomes.preview.starts_with("API_DOCUMENT_CLIENT_ERROR: ")) << outcomes.preview;
      // A refused document must leave no workspace file behind, whichever mode was used.
      EXPECT_FALSE(outcomes.is_stored);
    }
  }
}

TEST_F(ServiceExchange, LargeDescriptionThatPreviewsFineAppliesFine) {
  const auto outcomes = import_into_new_project(large_description());
  EXPECT_EQ(outcomes.preview, "<ok>");
  EXPECT_EQ(outcomes.replace, "<ok>");
  EXPECT_EQ(outcomes.merge, "<ok>");
  auto loaded = service_->load_workspace(kExUser, outcomes.project);
  ASSERT_TRUE(loaded) << loaded.error().display();
  // The same description was first applied as a replacement and then merged, and the expected
  // count stays at 1,200 rather than 2,400.
  EXPECT_EQ(loaded->operation_count, 1200u);
  // The 40 tags account for 40 groups. Every operation has a tag, so the remaining group does not
  // come from the operations.
  EXPECT_EQ(loaded->group_count, 41u);
  // The models also number 300 after the merge, so equal names did not pile up, and the
  // reference-shaped data created no placeholder models.
  EXPECT_EQ(loaded->schema_count, 300u);
}

}  // namespace
}  // namespace vuru::core::api_document
