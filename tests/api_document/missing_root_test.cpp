// Documents of a custom workspace folder that is missing (an unplugged drive): loads and saves say
// so and name the folder; nothing reads as an empty document, nothing is written in its place.

#include "core/api_document/service.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/api_document/model.hpp"
#include "core/document_keyring/envelope.hpp"
#include "platform/credential_store_in_memory.hpp"
#include "tests/api_document/document_ids.hpp"

namespace vuru::core::api_document {
namespace {

namespace fs = std::filesystem;

// The base folder holds "app", which stays in place, and "drive", which contains the custom
// workspace. Renaming "drive" plays the part of unplugging it.
class MissingRootDocuments : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so it needs a writable string, and
    // base_ is taken from it afterwards.
    std::string pattern = (fs::temp_directory_path() / "vuru-missing-root-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
    // The services in the test use this same store and origin, so they work with the key saved
    // here.
    ASSERT_TRUE(document_keyring::save_master_key({*store_, test::kOrigin}, test::kUser, test::kKeyring, 2,
                                                  test::filled_key(3)));
  }
  void TearDown() override { fs::remove_all(base_); }

  // Each call opens the same app folder anew, as a restart of the application would.
  std::shared_ptr<content_workspace::ContentWorkspace> open() {
    return content_workspace::ContentWorkspace::open_for_environment(base_ / "app", "production").value();
  }
  fs::path drive() const { return base_ / "drive"; }
  fs::path custom() const { return drive() / "workspace"; }

  // The code and whether the message names the custom folder.
  static std::pair<std::string, bool> refusal(const CoreError& error, const fs::path& folder) {
    return {std::string(error.code().value_or("<none>")), error.display().find(folder.string()) != std::string::npos};
  }

  fs::path base_;
  std::shared_ptr<platform::InMemoryCredentialStore> store_ = std::make_shared<platform::InMemoryCredentialStore>();
};

TEST_F(MissingRootDocuments, LoadsAndSavesFailNamingTheFolderUntilItIsBack) {
  auto workspace = open();
  ASSERT_TRUE(workspace->migrate_to(custom().string()));
  workspace->ensure_project_directory(test::kUser, test::kProject, "orders").value();
  auto document = default_workspace(test::kProject);
  document.get_object()["title"] = "on the drive";
  {
    // The inner block ends the service, and with it the service's hold on the workspace, before
    // the reset below lets go of the test's own.
    ApiDocumentService service(workspace, store_, std::string(test::kOrigin));
    ASSERT_TRUE(service.save_workspace(test::kUser, test::kProject, document));
  }
  workspace.reset();

  // Unplugged between two runs, and unplugged while running: the same answers.
  for (const bool while_running : {false, true}) {
    SCOPED_TRACE(while_running ? "unplugged while running" : "missing at start");
    // The workspace is first opened with the drive present. In the "missing at start" pass it is
    // opened again after the rename.
    workspace = open();
    fs::rename(drive(), base_ / "unplugged");
    if (!while_running) {
      workspace = open();
      // Opening succeeds without the folder; the status tells that it is missing.
      ASSERT_TRUE(workspace->status().root_missing);
    }
    ApiDocumentService service(workspace, store_, std::string(test::kOrigin));

    auto loaded = service.load_workspace(test::kUser, test::kProject);
    ASSERT_FALSE(loaded) << "an empty document is never shown for one out of reach";
    EXPECT_EQ(refusal(loaded.error(), custom()), std::make_pair(std::string("CONTENT_WORKSPACE_ROOT_MISSING"), true));
    auto changed = document;
    // An edit made while the folder is away. It must be refused now and must not turn up after the
    // folder returns.
    changed.get_object()["title"] = "edited meanwhile";
    auto saved = service.save_workspace(test::kUser, test::kProject, changed);
    ASSERT_FALSE(saved);
    EXPECT_EQ(refusal(saved.error(), custom()), std::make_pair(std::string("CONTENT_WORKSPACE_ROOT_MISSING"), true));
    // The parent folder is checked, so a half-made path would be caught as well.
    EXPECT_FALSE(fs::exists(drive())) << "nothing is created in the folder's place";

    fs::rename(base_ / "unplugged", drive());
    // The recheck comes after the folder is back. The same service then loads again without being
    // rebuilt.
    workspace->recheck_missing_root();
    const auto back = service.load_workspace(test::kUser, test::kProject);
    ASSERT_TRUE(back) << back.error().display();
    // The title from before the unplugging shows that neither refused save reached the file.
    EXPECT_EQ(back->content.get_object().at("title").get_string(), "on the drive");
    workspace.reset();
  }
}

}  // namespace
}  // namespace vuru::core::api_document
