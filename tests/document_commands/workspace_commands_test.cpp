// The content-workspace move and attach commands: only a folder of the folder dialog, the
// disk-space rule before anything stops, the move itself with its event, an existing workspace
// sent to attach, an attach target holding a link refused, and the project directory lookup.

#include <gtest/gtest.h>

#include "desktop/commands/content_workspace_commands.hpp"
#include "desktop/commands/content_workspace_move_commands.hpp"
#include "tests/common/folders.hpp"
#include "tests/document_commands/document_command_fixture.hpp"

namespace vuru::desktop::test {
namespace {

namespace fs = std::filesystem;

class FixedVolume final : public platform::VolumeFacts {
 public:
  explicit FixedVolume(std::uint64_t free) : free_(free) {}
  std::optional<long> filesystem_type(const fs::path&) const override { return 0xEF53; }
  bool is_removable(const fs::path&) const override { return false; }
  std::optional<std::uint64_t> available_bytes(const fs::path&) const override { return free_; }

 private:
  std::uint64_t free_;
};

class WorkspaceCommands : public DocumentCommandTest {
 protected:
  void SetUp() override {
    DocumentCommandTest::SetUp();
    outside_ = vuru::testing::make_folder_outside_temp("workspace-commands-");
  }
  void TearDown() override {
    commands::content_workspace_commands::set_volume_facts_for_test(nullptr);
    std::error_code ec;
    fs::remove_all(outside_, ec);
  }
  void free_bytes(std::uint64_t bytes) {
    commands::content_workspace_commands::set_volume_facts_for_test(std::make_shared<FixedVolume>(bytes));
  }
  static std::string folder_request(const fs::path& folder) {
    return R"({"request":{"selected_path":)" + boost::json::serialize(boost::json::value(folder.string())) + "}}";
  }
  std::uint64_t workspace_bytes() { return state_->content_workspace()->root_fingerprint().value().total_bytes; }

  fs::path outside_;
};

TEST_F(WorkspaceCommands, MigrateChecksTheFolderAndTheSpaceBeforeItStopsAnything) {
  const auto target = outside_ / "target";
  fs::create_directories(target);
  const auto root_before = state_->content_workspace()->root();
  free_bytes(1ull << 40);

  // Typed by the page, or picked as a file: refused.
  EXPECT_EQ(code_of(call("content_workspace_migrate", folder_request(target))), "CONTENT_WORKSPACE_PATH_REJECTED");
  pick(target);
  EXPECT_EQ(code_of(call("content_workspace_migrate", folder_request(target))), "CONTENT_WORKSPACE_PATH_REJECTED");

  pick(target, "open", true);
  const std::uint64_t required = workspace_bytes() + 67108864;  // a small workspace needs 64 MiB more
  free_bytes(required - 1);
  take_events();
  auto short_of_space = call("content_workspace_migrate", folder_request(target));
  ASSERT_FALSE(short_of_space.resolved);
  EXPECT_EQ(short_of_space.value().at("code"), "CONTENT_WORKSPACE_DISK_SPACE_INSUFFICIENT");
  boost::json::object details = short_of_space.value().at("details").as_object();
  EXPECT_EQ(details.at("required_available_bytes"), required);
  EXPECT_EQ(details.at("available_bytes"), required - 1);
  EXPECT_EQ(state_->content_workspace()->root(), root_before);
  EXPECT_TRUE(fs::is_empty(target));
  EXPECT_TRUE(of_kind(take_events(), events::EventKind::content_workspace_state).empty());

  // Equal values pass: the workspace moves and its new status is published.
  free_bytes(required);
  auto moved = call("content_workspace_migrate", folder_request(target));
  ASSERT_TRUE(moved.resolved) << moved.json;
  EXPECT_EQ(moved.value().at("inspection").at("selected_path"), target.string());
  EXPECT_EQ(moved.value().at("result").at("target_path"), target.string());
  EXPECT_EQ(state_->content_workspace()->root(), target);
  const auto published = of_kind(take_events(), events::EventKind::content_workspace_state);
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].payload.at("current_path"), target.string());
}

TEST_F(WorkspaceCommands, AnExistingWorkspaceGoesToAttachAndALinkInsideIsRefused) {
  free_bytes(1ull << 40);
  const auto copy = outside_ / "copy";
  fs::copy(state_->content_workspace()->root(), copy, fs::copy_options::recursive);
  const auto empty = outside_ / "empty";
  fs::create_directories(empty);
  pick(copy, "open", true);
  pick(empty, "open", true);

  EXPECT_EQ(code_of(call("content_workspace_migrate", folder_request(copy))),
            "CONTENT_WORKSPACE_EXISTING_REQUIRES_ATTACH");
  EXPECT_EQ(code_of(call("content_workspace_attach_existing", folder_request(empty))),
            "CONTENT_WORKSPACE_MANIFEST_NOT_FOUND");

  const auto root_before = state_->content_workspace()->root();
  fs::create_directory_symlink(outside_, copy / "escape");
  auto linked = call("content_workspace_attach_existing", folder_request(copy));
  EXPECT_EQ(code_of(linked), "CONTENT_WORKSPACE_REPARSE_POINT_REJECTED");
  EXPECT_EQ(state_->content_workspace()->root(), root_before);
}

TEST_F(WorkspaceCommands, ProjectDirectoryLookup) {
  sign_in_with_documents();
  EXPECT_EQ(code_of(call("content_workspace_project_get", R"({"projectId":"xyz"})")), "INVALID_UUID");
  EXPECT_EQ(code_of(call("content_workspace_project_get", R"({"projectId":"0190a1b2-0000-7000-8000-0000000000ee"})")),
            "PROJECT_NOT_FOUND");
  auto found = call("content_workspace_project_get", R"({"projectId":")" + kDocProject.to_string() + R"("})");
  ASSERT_TRUE(found.resolved) << found.json;
  EXPECT_EQ(found.value().at("exists"), true);
  const std::string relative(found.value().at("relative_path").as_string());
  EXPECT_NE(relative.find('/'), std::string::npos);
  EXPECT_NE(relative.find("orders"), std::string::npos);

  auto opened = call("content_workspace_open_project", R"({"projectId":")" + kDocProject.to_string() + R"("})");
  ASSERT_TRUE(opened.resolved) << opened.json;
  ASSERT_EQ(desktop_.opened_directories.size(), 1u);
  EXPECT_EQ(desktop_.opened_directories[0].string(), std::string(found.value().at("display_path").as_string()));
}

}  // namespace
}  // namespace vuru::desktop::test
