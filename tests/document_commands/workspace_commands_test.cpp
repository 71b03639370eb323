// The content-workspace move and attach commands: only a folder of the folder dialog, the
// disk-space rule before anything stops, the move itself with its event, an existing workspace
// sent to attach, an attach target holding a link refused, and the project directory lookup.

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "core/api_document/model.hpp"
#include "core/document_exchange/export_pipeline.hpp"

#include "desktop/commands/content_workspace_commands.hpp"
#include "desktop/commands/content_workspace_move_commands.hpp"
#include "tests/common/folders.hpp"
#include "tests/document_commands/document_command_fixture.hpp"

namespace vuru::desktop::test {
namespace {

namespace fs = std::filesystem;

// The file systems' own answers until a test fixes the free space: then an ext4 volume with it.
class FixedVolume final : public platform::VolumeFacts {
 public:
  // The size is stored before the flag. In the other order a command on another thread could see
  // the flag set and still read 0 free bytes.
  void fix_free_bytes(std::uint64_t free) {
    free_ = free;
    is_fixed_ = true;
  }
  // The qualified call reaches the base class directly; an unqualified one would dispatch back to
  // this override and never end.
  std::optional<long> filesystem_type(const fs::path& path) const override {
    return is_fixed_ ? std::optional<long>{0xEF53} : VolumeFacts::filesystem_type(path);
  }
  bool is_removable(const fs::path& path) const override { return is_fixed_ ? false : VolumeFacts::is_removable(path); }
  std::optional<std::uint64_t> available_bytes(const fs::path& path) const override {
    return is_fixed_ ? std::optional<std::uint64_t>{free_.load()} : VolumeFacts::available_bytes(path);
  }

 private:
  // Atomic because commands run off the test's thread, as the gate test shows by blocking one
  // while it goes on itself.
  std::atomic<std::uint64_t> free_{0};
  std::atomic<bool> is_fixed_{false};
};

class WorkspaceCommands : public DocumentCommandTest {
 protected:
  void SetUp() override {
    DocumentCommandTest::SetUp();
    outside_ = vuru::testing::make_folder_outside_temp("workspace-commands-");
  }
  // The application and the test share one object, so a later free_bytes() changes what a running
  // command sees without a restart.
  void adjust_options(AppStateOptions& options) override { options.volume_facts = volume_; }
  // The error_code overload keeps a failed removal from throwing out of the teardown.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(outside_, ec);
  }
  void free_bytes(std::uint64_t bytes) { volume_->fix_free_bytes(bytes); }
  // Serializing the path adds its quotes and escapes what JSON requires, which is why the literal
  // around it has no quotes of its own.
  static std::string folder_request(const fs::path& folder) {
    return R"({"request":{"selected_path":)" + boost::json::serialize(boost::json::value(folder.string())) + "}}";
  }
  // Measured anew on each call, because the space a move needs follows from the current content of
  // the root.
  std::uint64_t workspace_bytes() { return state_->services()->content_workspace->root_fingerprint().value().total_bytes; }

  // Made together with the fixture object, so it already exists when adjust_options() hands it
  // over during setup.
  std::shared_ptr<FixedVolume> volume_ = std::make_shared<FixedVolume>();
  fs::path outside_;
};

TEST_F(WorkspaceCommands, MigrateChecksTheFolderAndTheSpaceBeforeItStopsAnything) {
  const auto target = outside_ / "target";
  fs::create_directories(target);
  const auto root_before = state_->services()->content_workspace->root();
  // 1 TiB, so that the two refusals below can only be about the path and not about space.
  free_bytes(1ull << 40);

  // Typed by the page, or picked as a file: refused.
  EXPECT_EQ(code_of(call("content_workspace_migrate", folder_request(target))), "CONTENT_WORKSPACE_PATH_REJECTED");
  pick(target);
  EXPECT_EQ(code_of(call("content_workspace_migrate", folder_request(target))), "CONTENT_WORKSPACE_PATH_REJECTED");

  pick(target, "open", true);
  // A workspace of 1000 bytes would need 67109864. Nothing may write to the workspace between this
  // measurement and the calls below, or the exact boundary is lost.
  const std::uint64_t required = workspace_bytes() + 67108864;  // a small workspace needs 64 MiB more
  free_bytes(required - 1);
  // Empties the event list, so that what is read after the call comes from the call.
  take_events();
  auto short_of_space = call("content_workspace_migrate", folder_request(target));
  ASSERT_FALSE(short_of_space.resolved);
  EXPECT_EQ(short_of_space.value().at("code"), "CONTENT_WORKSPACE_DISK_SPACE_INSUFFICIENT");
  boost::json::object details = short_of_space.value().at("details").as_object();
  EXPECT_EQ(details.at("required_available_bytes"), required);
  EXPECT_EQ(details.at("available_bytes"), required - 1);
  // A refusal has to leave no trace: the same root, nothing written into the target and no state
  // event.
  EXPECT_EQ(state_->services()->content_workspace->root(), root_before);
  EXPECT_TRUE(fs::is_empty(target));
  EXPECT_TRUE(of_kind(take_events(), events::EventKind::content_workspace_state).empty());

  // Equal values pass: the workspace moves and its new status is published.
  free_bytes(required);
  // The folder was picked once and serves again here, so a move refused for lack of space does not
  // use up the pick.
  auto moved = call("content_workspace_migrate", folder_request(target));
  ASSERT_TRUE(moved.resolved) << moved.json;
  EXPECT_EQ(moved.value().at("inspection").at("selected_path"), boost::json::value(target.string()));
  EXPECT_EQ(moved.value().at("result").at("target_path"), boost::json::value(target.string()));
  EXPECT_EQ(state_->services()->content_workspace->root(), target);
  // The previous take_events() emptied the list, so exactly one event belongs to the successful
  // move.
  const auto published = of_kind(take_events(), events::EventKind::content_workspace_state);
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].payload.at("current_path"), boost::json::value(target.string()));
}

TEST_F(WorkspaceCommands, AnExistingWorkspaceGoesToAttachAndALinkInsideIsRefused) {
  free_bytes(1ull << 40);
  const auto copy = outside_ / "copy";
  // A recursive copy brings along everything that marks the folder as a workspace, which the two
  // commands below tell apart from an empty folder.
  fs::copy(state_->services()->content_workspace->root(), copy, fs::copy_options::recursive);
  const auto empty = outside_ / "empty";
  fs::create_directories(empty);
  // Both folders are picked beforehand, so the refusals below are about their content and not
  // about a path the dialog never returned.
  pick(copy, "open", true);
  pick(empty, "open", true);

  EXPECT_EQ(code_of(call("content_workspace_migrate", folder_request(copy))),
            "CONTENT_WORKSPACE_EXISTING_REQUIRES_ATTACH");
  EXPECT_EQ(code_of(call("content_workspace_attach_existing", folder_request(empty))),
            "CONTENT_WORKSPACE_MANIFEST_NOT_FOUND");

  const auto root_before = state_->services()->content_workspace->root();
  // The link points to the parent of the copy, so following it would lead out of the workspace and
  // back into it.
  fs::create_directory_symlink(outside_, copy / "escape");
  auto linked = call("content_workspace_attach_existing", folder_request(copy));
  EXPECT_EQ(code_of(linked), "CONTENT_WORKSPACE_REPARSE_POINT_REJECTED");
  EXPECT_EQ(state_->services()->content_workspace->root(), root_before);

  // Without the link the copy attaches, and the reply is the new status.
  fs::remove(copy / "escape");
  // fs::remove deleted the link itself and not the folder it points to, so the copy is whole
  // again, and its earlier pick is still accepted.
  auto attached = call("content_workspace_attach_existing", folder_request(copy));
  ASSERT_TRUE(attached.resolved) << attached.json;
  EXPECT_EQ(attached.value().at("current_path"), boost::json::value(copy.string()));
  EXPECT_EQ(state_->services()->content_workspace->root(), copy);
}

TEST_F(WorkspaceCommands, GateServesAnExportThenTheMoveThenALoadInArrivalOrder) {
  const auto user = sign_in_with_documents();
  // The export needs a saved document to write, and the load needs one to find after the move.
  ASSERT_TRUE(state_->services()->document_service->save_workspace(user, kDocProject, core::api_document::default_workspace(kDocProject)));
  free_bytes(1ull << 40);
  const auto target = outside_ / "moved";
  fs::create_directories(target);
  pick(target, "open", true);
  const auto exported = picked_ / "slow.json";
  pick(exported, "save");

  std::promise<void> release;
  const auto released = release.get_future().share();
  std::atomic<bool> writing{false};
  // Holds the export at its rename until the test releases it, then returns true to let it go on.
  // The hook refers to locals of this test, so it has to be removed before they go out of scope.
  core::document_exchange::set_export_rename_hook_for_test([&] {
    writing = true;
    released.wait();
    return true;
  });
  // Left without its closing brace: the load and portal calls only close it, while the export adds
  // its request member first.
  const std::string project = R"({"projectId":")" + kDocProject.to_string() + R"(")";
  const auto export_call = desktop_.invoke(
      "document_export", project + R"(,"request":{"target_path":)" + boost::json::serialize(boost::json::value(exported.string())) +
                             R"(,"format":"open_api31_json"}})");
  // Without this wait the move could reach the gate before the export, and the expected order
  // would not be certain.
  run_until([&] { return writing.load(); });
  const auto migrate_call = desktop_.invoke("content_workspace_migrate", folder_request(target));
  const auto load_call = desktop_.invoke("document_workspace_load", project + "}");
  const auto portal_call = desktop_.invoke("document_portal_open", project + "}");
  // The portal command takes no gate: it answers while the others wait.
  run_until([&] { return desktop_.reply(portal_call).has_value(); });
  EXPECT_FALSE(desktop_.reply(export_call).has_value());
  EXPECT_FALSE(desktop_.reply(migrate_call).has_value());
  EXPECT_FALSE(desktop_.reply(load_call).has_value());

  // Must come after the three checks above, since from here on the waiting commands may answer at
  // any moment.
  release.set_value();
  std::vector<std::string> order;
  const std::pair<std::size_t, const char*> calls[] = {{export_call, "export"}, {migrate_call, "migrate"}, {load_call, "load"}};
  run_until([&] {
    for (const auto& [index, name] : calls) {
      // Each poll adds a name the first time its reply is seen, and the search keeps it from being
      // added again by later polls.
      if (desktop_.reply(index) && std::find(order.begin(), order.end(), name) == order.end()) order.emplace_back(name);
    }
    return order.size() == 3;
  });
  core::document_exchange::set_export_rename_hook_for_test(nullptr);
  EXPECT_EQ(order, (std::vector<std::string>{"export", "migrate", "load"}));
  for (const auto& [index, name] : calls) EXPECT_TRUE(desktop_.reply(index)->resolved) << name << " " << desktop_.reply(index)->json;
  EXPECT_EQ(state_->services()->content_workspace->root(), target);
  // The load read the moved workspace: its file lies below the new root now.
  EXPECT_TRUE(fs::exists(state_->services()->document_service->workspace_file_path(user, kDocProject)));
  // rfind with position 0 can only match at the start, so a result of 0 means that the path begins
  // with the new root.
  EXPECT_EQ(state_->services()->document_service->workspace_file_path(user, kDocProject).string().rfind(target.string(), 0), 0u);
}

TEST_F(WorkspaceCommands, ProjectDirectoryLookup) {
  sign_in_with_documents();
  EXPECT_EQ(code_of(call("content_workspace_project_get", R"({"projectId":"xyz"})")), "INVALID_UUID");
  // Well formed but unknown, so it passes the parsing that stops "xyz" and fails in the lookup
  // with a different code.
  EXPECT_EQ(code_of(call("content_workspace_project_get", R"({"projectId":"0190a1b2-0000-7000-8000-0000000000ee"})")),
            "PROJECT_NOT_FOUND");
  auto found = call("content_workspace_project_get", R"({"projectId":")" + kDocProject.to_string() + R"("})");
  ASSERT_TRUE(found.resolved) << found.json;
  EXPECT_EQ(found.value().at("exists"), true);
  const std::string relative(found.value().at("relative_path").as_string());
  // A separator means that the project lies at least one level below a folder of the workspace,
  // not directly in its root.
  EXPECT_NE(relative.find('/'), std::string::npos);
  EXPECT_NE(relative.find("orders"), std::string::npos);

  auto opened = call("content_workspace_open_project", R"({"projectId":")" + kDocProject.to_string() + R"("})");
  ASSERT_TRUE(opened.resolved) << opened.json;
  // Asserted before the element is read, as indexing an empty list would be undefined. The
  // directory opened must be the one the lookup displayed.
  ASSERT_EQ(desktop_.opened_directories.size(), 1u);
  EXPECT_EQ(desktop_.opened_directories[0].string(), std::string(found.value().at("display_path").as_string()));
}

}  // namespace
}  // namespace vuru::desktop::test
