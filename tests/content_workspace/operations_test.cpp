// Moving and attaching the workspace, and removing or resetting project content.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "core/content_workspace/layout.hpp"
#include "core/content_workspace/workspace.hpp"

namespace vuru::core::content_workspace {
namespace {

namespace fs = std::filesystem;

const Uuid kOpsAccount = Uuid::parse("00000000-0000-0000-0000-000000000001").value();
const Uuid kOpsProject = Uuid::parse("00000000-0000-0000-0000-000000000024").value();

// Takes the error itself, so callers must already know the call failed. An error without a code
// gives a marker text that matches no expected code.
std::string ops_code_of(const CoreError& e) { return e.code() ? std::string(*e.code()) : "<none>"; }

void ops_write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Looks only at direct children of `dir`. Tests pass the parent of the move's target, which is
// where a leftover working copy would lie.
bool has_migration_folder(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with(kMigrationDirectoryPrefix)) return true;
  }
  return false;
}

class WorkspaceOperations : public ::testing::Test {
 protected:
  // An ASSERT that fails here keeps the test body from running, so tests may use `ws_` without
  // checking it for null.
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("vuru-cwops-" + Uuid::v4().value().to_string());
    auto opened = ContentWorkspace::open_for_environment(base_ / "app", "production");
    ASSERT_TRUE(opened) << opened.error().display();
    ws_ = *opened;
  }
  void TearDown() override {
    ws_.reset();
    fs::remove_all(base_);
  }
  fs::path base_;
  std::shared_ptr<ContentWorkspace> ws_;
};

TEST_F(WorkspaceOperations, MoveCopiesVerifiesSwitchesAndSurvivesARestart) {
  const auto old_root = ws_->root();
  const auto dir = ws_->ensure_project_directory(kOpsAccount, kOpsProject, "shop").value();
  ops_write(dir / "workspace.vxedoc", "sealed");
  // Measured after the last write into the tree, because the counts reported by the move are
  // compared with it.
  const auto before = ws_->root_fingerprint().value();
  const auto workspace_id = ws_->status().workspace_id;

  const auto target = base_ / "elsewhere" / "ws";
  auto moved = ws_->migrate_to(target.string());
  ASSERT_TRUE(moved) << moved.error().display();
  EXPECT_EQ(moved->target_path, target.string());
  EXPECT_EQ(moved->source_path, old_root.string());
  EXPECT_EQ(moved->file_count, before.file_count);
  EXPECT_EQ(moved->total_bytes, before.total_bytes);
  EXPECT_FALSE(moved->source_retained);
  EXPECT_TRUE(moved->workspace.customized);
  EXPECT_FALSE(moved->workspace.migrating);
  // Agrees with `source_retained` being false: after the switch the old tree is deleted, not kept
  // as a second copy.
  EXPECT_FALSE(fs::exists(old_root));
  EXPECT_FALSE(has_migration_folder(target.parent_path()));
  // The binding lookup now answers below the new root while the part `u-1/docs/p10-shop` stays the
  // same, so bindings must not depend on the absolute root.
  const auto moved_dir = ws_->project_documents_directory(kOpsAccount, kOpsProject);
  EXPECT_EQ(moved_dir, target / "u-1" / "docs" / "p10-shop");
  EXPECT_TRUE(fs::exists(moved_dir / "workspace.vxedoc"));
  // Pins the order of keys in the JSON text, with `workspace` first and `workspace_id` first
  // within it.
  EXPECT_TRUE(json::to_text(*moved).value().starts_with(R"({"workspace":{"workspace_id":")"));

  // Reopens with the same app folder, not the new location. The pointer stored there has to lead
  // to the moved root, and the workspace id must be the one from before the move.
  ws_.reset();
  auto again = ContentWorkspace::open_for_environment(base_ / "app", "production").value();
  EXPECT_EQ(again->root(), target);
  EXPECT_EQ(again->status().workspace_id, workspace_id);
  EXPECT_EQ(again->project_documents_directory(kOpsAccount, kOpsProject), moved_dir);
}

// Covers refusals decided from the target alone and a failure found in the tree itself. After both
// the old root must still be in use.
TEST_F(WorkspaceOperations, MoveRefusalsLeaveTheWorkspaceAndNoCopy) {
  const auto old_root = ws_->root();
  (void)ws_->ensure_project_directory(kOpsAccount, kOpsProject, "shop").value();
  ops_write(base_ / "full" / "x", "1");
  ops_write(base_ / "outside" / "secret", "s");
  struct Case {
    std::string target;
    std::string code;
  };
  const Case cases[] = {
      {"", "CONTENT_WORKSPACE_TARGET_INVALID"},
      {old_root.string(), "CONTENT_WORKSPACE_TARGET_UNCHANGED"},
      {(base_ / "full").string(), "CONTENT_WORKSPACE_TARGET_NOT_EMPTY"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto moved = ws_->migrate_to(c.target);
    ASSERT_FALSE(moved);
    EXPECT_EQ(ops_code_of(moved.error()), c.code);
  }

  // A link inside the tree stops the copy; the copy and the target are gone afterwards.
  fs::create_directory_symlink(base_ / "outside", old_root / "u-1" / "link");
  const auto target = base_ / "moved";
  auto moved = ws_->migrate_to(target.string());
  ASSERT_FALSE(moved);
  EXPECT_EQ(ops_code_of(moved.error()), "CONTENT_WORKSPACE_REPARSE_POINT_REJECTED");
  // The target's parent is `base_`, so that is where an unfinished copy would be found.
  EXPECT_FALSE(has_migration_folder(base_));
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(ws_->root(), old_root);
  EXPECT_FALSE(ws_->status().migrating);
  EXPECT_TRUE(fs::exists(base_ / "outside" / "secret"));
  const auto pointer = read_pointer(base_ / "app" / "content-workspace.json").value();
  // `read_pointer` yields an optional inside its result, and it has to be filled before the next
  // lines dereference it. They check the file on disk, as the object in memory could look right
  // while the next start would read a half-done move.
  ASSERT_TRUE(pointer);
  EXPECT_FALSE(pointer->pending_migration);
  EXPECT_EQ(pointer->current_path, old_root.string());
}

// Reading a FIFO without a writer would block and a socket cannot be opened as a file, so such
// entries must be recognised by type before any content is read.
TEST_F(WorkspaceOperations, MoveRefusesSpecialFilesAndTargetsInsideTheRootBeforeWorkStarts) {
  const auto old_root = ws_->root();
  (void)ws_->ensure_project_directory(kOpsAccount, kOpsProject, "shop").value();
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
  };
  const Case specials[] = {
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"socket",
       [](const fs::path& p) {
         // Binding a Unix socket creates the entry in the file system. Closing the descriptor does
         // not remove it, so it stays for the move to find.
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         ASSERT_GE(fd, 0);
         // Zero-initialised, and the copy below leaves out the last byte, so the path in
         // `sun_path` always ends with a NUL.
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::strncpy(address.sun_path, p.c_str(), sizeof address.sun_path - 1);
         ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
         ::close(fd);
       }},
  };
  for (const auto& special : specials) {
    SCOPED_TRACE(special.name);
    // Deep enough that the socket path stays short: the temporary folder holds it.
    const auto entry = old_root / "u-1" / special.name;
    special.make(entry);
    const auto target = base_ / ("moved-" + special.name);
    auto moved = ws_->migrate_to(target.string());
    ASSERT_FALSE(moved);
    EXPECT_EQ(ops_code_of(moved.error()), "CONTENT_WORKSPACE_SPECIAL_FILE_REJECTED");
    // The message has to name the offending entry, so that the user can find and remove it.
    EXPECT_NE(moved.error().display().find(entry.string()), std::string::npos) << moved.error().display();
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(has_migration_folder(base_));
    EXPECT_EQ(ws_->root(), old_root);
    EXPECT_FALSE(read_pointer(base_ / "app" / "content-workspace.json").value()->pending_migration);
    // The size measured before a move reads no such entry either (it would block on a FIFO).
    EXPECT_EQ(ops_code_of(ws_->root_fingerprint().error()), "CONTENT_WORKSPACE_SPECIAL_FILE_REJECTED");
    // Takes the entry away so the next round meets only its own special file. One left behind
    // would also stop the successful move at the end.
    fs::remove(entry);
  }
  // A copy never opens anything but a regular file, even one that turned into a FIFO unseen.
  ASSERT_EQ(::mkfifo((old_root / "u-1" / "late").c_str(), 0600), 0);
  // Calls the copy directly, past the check made before a move, to show that the copy step refuses
  // the FIFO on its own.
  auto copied = copy_tree(old_root, base_ / "copy");
  ASSERT_FALSE(copied);
  EXPECT_EQ(ops_code_of(copied.error()), "CONTENT_WORKSPACE_SPECIAL_FILE_REJECTED");
  fs::remove(old_root / "u-1" / "late");

  // The second and third paths contain `..` yet still end up inside the root: `sub/../again` is
  // `again`, and `u-1/../u-1/deeper` is `u-1/deeper`. Moving a tree into itself is refused in all
  // three spellings.
  for (const auto& inside : {old_root / "u-1" / "nested", old_root / "sub" / ".." / "again",
                             old_root / "u-1" / ".." / "u-1" / "deeper"}) {
    SCOPED_TRACE(inside.string());
    auto moved = ws_->migrate_to(inside.string());
    ASSERT_FALSE(moved);
    EXPECT_EQ(ops_code_of(moved.error()), "CONTENT_WORKSPACE_TARGET_INSIDE_ROOT");
    EXPECT_FALSE(fs::exists(inside));
  }
  // A final move succeeds, which shows that the refused ones left no lock, flag or stray entry in
  // the way.
  EXPECT_TRUE(ws_->migrate_to((base_ / "moved").string()));
}

TEST_F(WorkspaceOperations, AttachSwitchesToAnotherWorkspaceOfTheEnvironment) {
  auto other = ContentWorkspace::open_for_environment(base_ / "other-app", "production").value();
  const auto other_root = other->root();
  const auto other_dir = other->ensure_project_directory(kOpsAccount, kOpsProject, "x").value();
  // A workspace opened for another environment in its own app folder; only the environment differs
  // from what attaching accepts.
  const auto foreign = ContentWorkspace::open_for_environment(base_ / "foreign-app", "staging").value();

  // The refusals come first, while `ws_` still points at its own root. After a successful attach
  // the first check would no longer compare a root with itself.
  EXPECT_EQ(ops_code_of(ws_->attach_existing(ws_->root().string()).error()), "CONTENT_WORKSPACE_TARGET_UNCHANGED");
  EXPECT_EQ(ops_code_of(ws_->attach_existing(foreign->root().string()).error()), "CONTENT_WORKSPACE_ENVIRONMENT_MISMATCH");
  EXPECT_FALSE(ws_->attach_existing((base_ / "missing").string()));

  auto attached = ws_->attach_existing(other_root.string());
  ASSERT_TRUE(attached) << attached.error().display();
  EXPECT_EQ(attached->workspace_id, other->status().workspace_id);
  // The binding was made through `other`, so finding it through `ws_` shows that bindings are read
  // from the attached folder and not carried over from the old one.
  EXPECT_EQ(ws_->project_documents_directory(kOpsAccount, kOpsProject), other_dir);
}

// Follows one project through reset, removal, repeated removal and deletion of its account. The
// empty trash after the reset shows that the old content was deleted within the call.
TEST_F(WorkspaceOperations, RemovalAndResetGoThroughTheTrash) {
  const auto dir = ws_->ensure_project_directory(kOpsAccount, kOpsProject, "shop").value();
  ops_write(dir / "workspace.vxedoc", "old");
  ops_write(base_ / "victim" / "keep", "k");
  fs::create_directory_symlink(base_ / "victim", dir / "portal" / "link");

  auto reset = ws_->reset_project_local_copy(kOpsAccount, kOpsProject, "Shop New");
  ASSERT_TRUE(reset) << reset.error().display();
  EXPECT_TRUE(reset->removed);
  EXPECT_FALSE(reset->cleanup_pending);
  EXPECT_FALSE(fs::exists(dir / "workspace.vxedoc"));
  EXPECT_TRUE(fs::exists(dir / "versions"));
  // The new name becomes the slug `shop-new` in the manifest, while the folder keeps its old path
  // `p10-shop`. A reset changes the content and the slug but not the place.
  EXPECT_EQ(read_project_manifest(dir / "project-manifest.json").value().slug, "shop-new");
  EXPECT_TRUE(fs::exists(base_ / "victim" / "keep")) << "a link is removed, never followed";
  EXPECT_TRUE(fs::is_empty(ws_->root() / "u-1" / ".trash"));

  // Resetting a project without a binding is an error, whereas removing one again further down
  // succeeds with `removed` false. Callers may repeat a removal but not reset what was never
  // there.
  const Uuid unbound = Uuid::parse("00000000-0000-0000-0000-000000000099").value();
  EXPECT_EQ(ops_code_of(ws_->reset_project_local_copy(kOpsAccount, unbound, "x").error()),
            "CONTENT_WORKSPACE_PROJECT_NOT_BOUND");

  auto removed = ws_->remove_project_directory(kOpsAccount, kOpsProject);
  ASSERT_TRUE(removed);
  EXPECT_TRUE(removed->removed);
  EXPECT_FALSE(fs::exists(dir));
  // Without a binding the lookup falls back to the name without a slug, `p10`. It answers with a
  // path even though no such folder exists.
  EXPECT_EQ(ws_->project_documents_directory(kOpsAccount, kOpsProject), ws_->root() / "u-1" / "docs" / "p10");
  auto twice = ws_->remove_project_directory(kOpsAccount, kOpsProject);
  ASSERT_TRUE(twice);
  EXPECT_FALSE(twice->removed);
  EXPECT_FALSE(twice->cleanup_pending);

  (void)ws_->ensure_project_directory(kOpsAccount, kOpsProject, "again").value();
  ASSERT_TRUE(ws_->remove_account_data(kOpsAccount));
  EXPECT_FALSE(fs::exists(ws_->root() / "u-1"));
  // The fallback also works with the whole account folder gone, so the lookup does not depend on
  // an account manifest.
  EXPECT_EQ(ws_->project_documents_directory(kOpsAccount, kOpsProject), ws_->root() / "u-1" / "docs" / "p10");
}

}  // namespace
}  // namespace vuru::core::content_workspace
