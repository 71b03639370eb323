// The document service's import and export on a real, encrypted workspace: an applied import is
// what the next load returns, with the revision raised; an export writes the stored workspace.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/api_document/service.hpp"
#include "core/document_exchange/import_apply.hpp"
#include "core/document_keyring/envelope.hpp"
#include "platform/credential_store_in_memory.hpp"

namespace vuru::core::api_document {
namespace {

namespace fs = std::filesystem;
namespace dx = document_exchange;

const Uuid kExUser = Uuid::parse("0190a1b2-0000-7000-8000-0000000001a1").value();
const Uuid kExProject = Uuid::parse("0190a1b2-0000-7000-8000-0000000001b2").value();
const Uuid kExKeyring = Uuid::parse("0190a1b2-0000-7000-8000-0000000001c3").value();
constexpr std::string_view kExOrigin = "https://api.example.test";

constexpr std::string_view kTwoOperations = R"({"openapi":"3.0.3","info":{"title":"Pets","version":"1"},
  "paths":{"/pets":{"get":{"operationId":"listPets","responses":{"200":{"description":"ok"}}},
                    "post":{"operationId":"addPet","responses":{"201":{"description":"made"}}}}}})";

class ServiceExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = fs::temp_directory_path() / ("vuru-docex-" + Uuid::v4().to_string());
    workspace_ = content_workspace::ContentWorkspace::open_for_environment(app_, "production").value();
    workspace_->ensure_project_directory(kExUser, kExProject, "pets").value();
    store_ = std::make_shared<platform::InMemoryCredentialStore>();
    std::array<std::uint8_t, 32> key{};
    key.fill(9);
    ASSERT_TRUE(document_keyring::save_master_key({*store_, kExOrigin}, kExUser, kExKeyring, 1,
                                                  document_keyring::Secret32{std::span<const std::uint8_t, 32>(key)}));
    service_ = std::make_unique<ApiDocumentService>(workspace_, store_, std::string(kExOrigin));
    source_ = app_ / "pets.json";
    std::ofstream(source_) << kTwoOperations;
  }
  void TearDown() override { fs::remove_all(app_); }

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
  EXPECT_FALSE(fs::exists(service_->workspace_file_path(kExUser, kExProject)));

  auto applied = service_->apply_import(kExUser, kExProject, source_.string(), dx::DocumentImportMode::replace);
  ASSERT_TRUE(applied) << applied.error().display();
  auto loaded = service_->load_workspace(kExUser, kExProject);
  ASSERT_TRUE(loaded) << loaded.error().display();
  EXPECT_EQ(loaded->operation_count, 2u);
  EXPECT_EQ(loaded->local_revision, applied->workspace.local_revision);
  EXPECT_TRUE(loaded->dirty);

  // A merge of the same file adds the two operations again under fresh ids.
  auto merged = service_->apply_import(kExUser, kExProject, source_.string(), dx::DocumentImportMode::merge);
  ASSERT_TRUE(merged) << merged.error().display();
  EXPECT_EQ(merged->workspace.local_revision, applied->workspace.local_revision + 1);
  EXPECT_EQ(merged->imported_operation_count, 2u);
}

TEST_F(ServiceExchange, ExportWritesTheStoredWorkspace) {
  ASSERT_TRUE(service_->apply_import(kExUser, kExProject, source_.string(), dx::DocumentImportMode::replace));
  const fs::path target = app_ / "out.json";
  auto exported = service_->export_document(kExUser, kExProject, target.string(), dx::DocumentExportFormat::open_api31_json);
  ASSERT_TRUE(exported) << exported.error().display();
  EXPECT_EQ(exported->operation_count, 2u);
  EXPECT_EQ(exported->output_bytes, fs::file_size(target));
  std::ifstream in(target);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\"/pets\""), std::string::npos);
  EXPECT_NE(text.find("\"3.1.0\""), std::string::npos);
}

}  // namespace
}  // namespace vuru::core::api_document
