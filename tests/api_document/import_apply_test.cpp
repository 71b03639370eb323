// Import preview, apply and export over a workspace held in memory: what is loaded and saved, in
// which mode, and that a failure before the save writes nothing.

#include "core/api_document/import_apply.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "core/api_document/model.hpp"
#include "tests/document_exchange/support.hpp"

namespace vuru::core::api_document {
namespace {

using namespace document_exchange::testing;
using document_exchange::DocumentExportFormat;
using document_exchange::DocumentImportSource;

// The workspace of one project in memory, counting loads and saves.
struct MemoryWorkspace {
  // Tests edit this directly to set the starting document. The loader reads it at the time of the
  // call, so a later edit is seen too.
  boost::json::value content = api_document::default_workspace(kTestProject);
  int loads = 0;
  int saves = 0;
  // While set, loads are still counted but fail with this error.
  std::optional<CoreError> load_failure;

  // The returned function keeps a pointer to this object, so the object must outlive it and stay
  // in place. The same holds for saver().
  LoadWorkspace loader() {
    return [this]() -> CoreResult<api_document::DocumentWorkspaceView> {
      ++loads;
      if (load_failure) return *load_failure;
      return view_of(content);
    };
  }
  // What is saved replaces the whole content, so a merge has to hand over the complete merged
  // document and not just the additions.
  SaveWorkspace saver() {
    return [this](boost::json::value saved) -> CoreResult<api_document::DocumentWorkspaceView> {
      ++saves;
      content = std::move(saved);
      return view_of(content);
    };
  }
  static api_document::DocumentWorkspaceView view_of(const boost::json::value& content) {
    api_document::DocumentWorkspaceView view;
    view.project_id = kTestProject;
    // A fixed number that can be recognised in a result: the replace test looks for 7 to see that
    // the returned workspace is the view the save gave back.
    view.local_revision = 7;
    view.content = content;
    return view;
  }
  std::size_t count(std::string_view list) const { return content.at(list).as_array().size(); }
};

// The id is pasted into the JSON text without escaping, so it must hold no quotes or backslashes.
boost::json::object operation_named(std::string_view id) {
  return parse(R"({"id":")" + std::string(id) +
               R"(","name":"Existing","group_id":"default","method":"GET","path":"/existing","status":"developing"})")
      .as_object();
}

// The preview is given neither a loader nor a saver; it works from the project id and the file
// alone.
TEST(ImportApply, PreviewCountsTheConvertedDocumentAndTouchesNothing) {
  auto preview = preview_import(kTestProject, fixture_path("bookshop_openapi30.json").string());
  ASSERT_TRUE(preview) << message_of(preview);
  EXPECT_EQ(preview->source, DocumentImportSource::open_api30);
  EXPECT_EQ(preview->title, "Bookshop");
  EXPECT_EQ(preview->operation_count, 4u);
  EXPECT_EQ(preview->schema_count, 2u);
  EXPECT_EQ(preview->group_count, 3u);
  // The size reported is that of the file on disk, not of the converted document.
  EXPECT_EQ(preview->input_bytes, std::filesystem::file_size(fixture_path("bookshop_openapi30.json")));
  auto json = parse(preview->to_json_text());
  EXPECT_EQ(json.at("source").as_string(), "open_api30");
  EXPECT_EQ(json.at("source_format").as_string(), "json");
}

// The document model imports `paths` only; the preflight says which webhooks stay behind.
TEST(ImportApply, PreviewNamesTheWebhooksThatAreNotImported) {
  auto preview = preview_import(kTestProject, fixture_path("webhooks_openapi31.yaml").string());
  ASSERT_TRUE(preview) << message_of(preview);
  // The fixture's two webhooks do not count as operations. They are named together in one warning,
  // and the import still goes ahead.
  EXPECT_EQ(preview->operation_count, 1u);
  EXPECT_EQ(compact_json(parse(preview->to_json_text()).at("warnings")),
            R"(["未导入 2 个 webhooks：orderCreated、orderPaid（本地文档模型只导入 paths 中的接口）。"])");
  // Documents without webhooks keep an empty list.
  auto plain = preview_import(kTestProject, fixture_path("metrics_openapi31.yaml").string());
  ASSERT_TRUE(plain) << message_of(plain);
  EXPECT_TRUE(plain->warnings.empty());
}

TEST(ImportApply, ReplaceSavesTheImportWithoutLoading) {
  MemoryWorkspace memory;
  // The old operation is there to be lost: four operations afterwards, not five, show that the
  // import took the place of the old document. Nothing of the old one is needed, hence no load.
  memory.content.at("operations").as_array().push_back(operation_named("old-op"));
  auto result = apply_import(kTestProject, fixture_path("bookshop_openapi30.json").string(), DocumentImportMode::replace,
                             memory.loader(), memory.saver());
  ASSERT_TRUE(result) << message_of(result);
  EXPECT_EQ(memory.loads, 0);
  EXPECT_EQ(memory.saves, 1);
  EXPECT_EQ(memory.count("operations"), 4u);
  EXPECT_EQ(result->imported_operation_count, 4u);
  EXPECT_EQ(result->workspace.local_revision, 7u);
  // The caller supplies the JSON for the workspace member, and it must come out unchanged under
  // that key.
  auto json = parse(result->to_json_text(parse(R"({"w":1})")));
  EXPECT_EQ(json.at("mode").as_string(), "replace");
  EXPECT_EQ(json.at("workspace"), parse(R"({"w":1})"));
}

// One existing and four imported operations make five in the saved document, while the result
// reports the four that came from the file. Merging needs the current document, so there is
// exactly one load before the save.
TEST(ImportApply, MergeKeepsWhatWasThereAndCountsOnlyTheImport) {
  MemoryWorkspace memory;
  memory.content.at("operations").as_array().push_back(operation_named("old-op"));
  auto result = apply_import(kTestProject, fixture_path("bookshop_openapi30.json").string(), DocumentImportMode::merge,
                             memory.loader(), memory.saver());
  ASSERT_TRUE(result) << message_of(result);
  EXPECT_EQ(memory.loads, 1);
  EXPECT_EQ(memory.saves, 1);
  EXPECT_EQ(memory.count("operations"), 5u);
  EXPECT_EQ(result->imported_operation_count, 4u);
  EXPECT_EQ(result->mode, DocumentImportMode::merge);
}

// The cases stop the import at different points: reading the file, loading the current workspace,
// and merging into one whose root is an array. Since the saver counts before it stores, zero saves
// means it was not even called.
TEST(ImportApply, FailuresBeforeTheSaveWriteNothing) {
  ScratchDir dir;
  write_text(dir / "empty.json", "");
  MemoryWorkspace broken;
  broken.load_failure = CoreError::api_document("API_DOCUMENT_CLIENT_ERROR", "load failed");
  MemoryWorkspace invalid_root;
  invalid_root.content = boost::json::array{};
  struct Case {
    const char* name;
    // A pointer, so that the counters checked after the call are those the loader and saver
    // changed. A copy would stay at zero.
    MemoryWorkspace* memory;
    std::string path;
    DocumentImportMode mode;
    std::string code;
  };
  MemoryWorkspace plain;
  const Case cases[] = {
      {"empty file", &plain, (dir / "empty.json").string(), DocumentImportMode::replace, "DOCUMENT_IMPORT_SIZE_INVALID"},
      {"load fails", &broken, fixture_path("bookshop_openapi30.json").string(), DocumentImportMode::merge,
       "API_DOCUMENT_CLIENT_ERROR"},
      // Any refusal of the current workspace will do; what matters is that nothing is saved.
      {"current root invalid", &invalid_root, fixture_path("bookshop_openapi30.json").string(),
       DocumentImportMode::merge, ""},
  };
  for (const auto& c : cases) {
    auto result = apply_import(kTestProject, c.path, c.mode, c.memory->loader(), c.memory->saver());
    // An empty code in the table accepts whatever error comes back.
    if (c.code.empty()) {
      EXPECT_FALSE(result) << c.name;
    } else {
      EXPECT_EQ(code_of(result), c.code) << c.name;
    }
    EXPECT_EQ(c.memory->saves, 0) << c.name;
  }
}

TEST(ImportApply, ExportCountsTheLoadedWorkspace) {
  ScratchDir dir;
  MemoryWorkspace memory;
  // The two operations are added in memory alone, so a count of 2 can come only through the
  // loader. The default workspace has no schemas, hence 0.
  memory.content.at("operations").as_array().push_back(operation_named("a"));
  memory.content.at("operations").as_array().push_back(operation_named("b"));
  auto result = export_document((dir / "out.md").string(), DocumentExportFormat::markdown, memory.loader());
  ASSERT_TRUE(result) << message_of(result);
  EXPECT_EQ(result->operation_count, 2u);
  EXPECT_EQ(result->schema_count, 0u);
  EXPECT_EQ(result->output_bytes, std::filesystem::file_size(dir / "out.md"));

  // The same memory now refuses to load. The loader's code must reach the caller unchanged, and no
  // output file may be left behind, not even an empty one.
  memory.load_failure = CoreError::api_document("DOCUMENT_MASTER_KEY_MISSING", "no key");
  auto failed = export_document((dir / "second.md").string(), DocumentExportFormat::markdown, memory.loader());
  EXPECT_EQ(code_of(failed), "DOCUMENT_MASTER_KEY_MISSING");
  EXPECT_FALSE(std::filesystem::exists(dir / "second.md"));
}

TEST(ImportApply, ModeVariantReader) {
  struct Case {
    std::string value;
    std::string expected;  // variant name or "<error>"
  };
  // A mode is its name, or an object with that name as key and null as payload. A payload of 1, a
  // bare number and a different case are refused.
  const Case modes[] = {
      {R"("merge")", "merge"}, {R"({"merge":null})", "merge"}, {R"({"merge":1})", "<error>"}, {"1", "<error>"},
      {R"("Merge")", "<error>"},
  };
  for (const auto& c : modes) {
    const auto value = parse(c.value);
    auto read = import_mode_from_value(&value);
    EXPECT_EQ(read ? std::string(to_string(*read)) : "<error>", c.expected) << c.value;
  }
  // A null pointer, meaning no value at all, is refused as well: there is no default mode.
  EXPECT_FALSE(import_mode_from_value(nullptr));
}

}  // namespace
}  // namespace vuru::core::api_document
