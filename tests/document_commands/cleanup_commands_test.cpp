// Local copy clean-ups through the real commands: a dirty copy blocks and nothing moves, a
// clean one is replaced by an empty directory, and a link put in place of the directory is
// refused instead of followed.

#include <gtest/gtest.h>

#include "tests/document_commands/document_command_fixture.hpp"
#include "tests/document_commands/document_context_fixture.hpp"

namespace vuru::desktop::test {
namespace {

namespace fs = std::filesystem;

using CleanupCommands = DocumentCommandTest;

std::string project_only() { return R"({"projectId":")" + kDocProject.to_string() + R"("})"; }

TEST_F(CleanupCommands, DirtyCopyBlocksAndNothingMoves) {
  const auto user = sign_in_with_documents();
  auto saved = state_->services()->document_service->save_workspace(user, kDocProject,
                                                          core::api_document::default_workspace(kDocProject));
  ASSERT_TRUE(saved) << saved.error().display();
  const auto directory = state_->services()->document_service->project_directory(user, kDocProject);
  const auto workspace_file = directory / "workspace.vxedoc";
  ASSERT_TRUE(fs::exists(workspace_file));

  auto preflight = call("document_local_copy_cleanup_preflight", project_only());
  ASSERT_TRUE(preflight.resolved) << preflight.json;
  EXPECT_EQ(preflight.value().at("can_cleanup"), false);
  EXPECT_EQ(preflight.value().at("reason_code"), "DOCUMENT_LOCAL_COPY_UNSYNCED");
  EXPECT_EQ(preflight.value().at("has_unsynchronized_changes"), true);

  auto account = call("document_local_account_cleanup_preflight");
  ASSERT_TRUE(account.resolved) << account.json;
  EXPECT_EQ(account.value().at("can_cleanup"), false);
  EXPECT_EQ(account.value().at("project_count"), 1);
  EXPECT_EQ(account.value().at("blocked_project_count"), 1);
  EXPECT_EQ(account.value().at("items").as_array().size(), 1u);

  for (const char* command : {"document_local_copy_cleanup", "document_local_account_cleanup"}) {
    SCOPED_TRACE(command);
    auto cleaned = call(command, std::string_view(command).ends_with("account_cleanup") ? "{}" : project_only());
    ASSERT_FALSE(cleaned.resolved);
    EXPECT_EQ(cleaned.value().at("code"), "DOCUMENT_LOCAL_COPY_UNSYNCED");
    EXPECT_EQ(cleaned.value().at("category"), "API_DOCUMENT");
    EXPECT_TRUE(fs::exists(workspace_file));
  }
}

TEST_F(CleanupCommands, CleanCopyIsReplacedByAnEmptyDirectory) {
  const auto user = sign_in_with_documents();
  const auto directory = state_->services()->document_service->project_directory(user, kDocProject);
  std::ofstream(directory / "stray.txt") << "left behind";
  auto cleaned = call("document_local_copy_cleanup", project_only());
  ASSERT_TRUE(cleaned.resolved) << cleaned.json;
  EXPECT_EQ(cleaned.value(), boost::json::parse(R"({"project_id":")" + kDocProject.to_string() +
                                                R"(","removed":true,"cleanup_pending":false})"));
  EXPECT_FALSE(fs::exists(directory / "stray.txt"));
  EXPECT_TRUE(fs::is_directory(directory / "versions"));

  // A valid id outside the tree is refused before the agent is touched.
  auto unknown = call("document_local_copy_cleanup", R"({"projectId":"0190a1b2-0000-7000-8000-0000000000ee"})");
  EXPECT_EQ(code_of(unknown), "PROJECT_NOT_FOUND");
}

TEST_F(CleanupCommands, ALinkInPlaceOfTheProjectDirectoryIsNotFollowed) {
  const auto user = sign_in_with_documents();
  const auto directory = state_->services()->document_service->project_directory(user, kDocProject);
  const auto elsewhere = picked_ / "precious";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "keep.txt") << "not the client's";
  fs::remove_all(directory);
  fs::create_directory_symlink(elsewhere, directory);

  auto cleaned = call("document_local_copy_cleanup", project_only());
  EXPECT_EQ(code_of(cleaned), "CONTENT_WORKSPACE_REPARSE_POINT_REJECTED");
  EXPECT_TRUE(fs::exists(elsewhere / "keep.txt"));
  EXPECT_TRUE(fs::is_symlink(directory));
}

// Over a document context alone: nobody is signed in.
using SignedOutCleanupCommands = DocumentContextTest;

TEST_F(SignedOutCleanupCommands, SignedOutCleanupsFailWithAuthentication) {
  EXPECT_EQ(code_of(call("document_local_copy_cleanup_preflight", project_only())), "AUTHENTICATION_FAILED");
  EXPECT_EQ(code_of(call("document_local_copy_cleanup", project_only())), "AUTHENTICATION_FAILED");
  EXPECT_EQ(code_of(call("document_local_account_cleanup_preflight")), "AUTHENTICATION_FAILED");
  EXPECT_EQ(code_of(call("document_local_account_cleanup")), "AUTHENTICATION_FAILED");
  expect_gate_free();
}

}  // namespace
}  // namespace vuru::desktop::test
