// The content workspace service: first start, re-opening, bindings with takeover of older
// content, and the pending clean-up list.

#include "core/content_workspace/workspace.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/common/atomic_file.hpp"

namespace vuru::core::content_workspace {
namespace {

namespace fs = std::filesystem;

// The expected directory names match these ids written in base 36: 1 gives u-1, 0x24 is 36 and
// gives p10, and 0x25 is 37 and gives p11.
const Uuid kAccount = Uuid::parse("00000000-0000-0000-0000-000000000001").value();
const Uuid kProjectA = Uuid::parse("00000000-0000-0000-0000-000000000024").value();
const Uuid kProjectB = Uuid::parse("00000000-0000-0000-0000-000000000025").value();

std::string ws_code_of(const CoreError& e) { return e.code() ? std::string(*e.code()) : "<none>"; }

class Workspace : public ::testing::Test {
 protected:
  // A random name keeps tests apart. The folder is not created here; a test's first open or write
  // does that.
  void SetUp() override { app_ = fs::temp_directory_path() / ("vuru-cw-" + Uuid::v4().value().to_string()); }
  void TearDown() override { fs::remove_all(app_); }
  // A failed open is recorded with its text and gives null, so a caller must check the pointer
  // before using it.
  std::shared_ptr<ContentWorkspace> open(std::string environment = "production") {
    auto opened = ContentWorkspace::open_for_environment(app_, std::move(environment));
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().display());
    return opened ? *opened : nullptr;
  }
  static void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  fs::path app_;
};

// Everything checked after the second open must have come from disk, because the first instance is
// dropped in between.
TEST_F(Workspace, FirstStartWritesPointerAndManifestAndKeepsThem) {
  auto ws = open();
  ASSERT_TRUE(ws);
  const auto status = ws->status();
  EXPECT_EQ(status.current_path, (app_ / "workspace").string());
  EXPECT_FALSE(status.customized);
  EXPECT_EQ(status.pending_cleanup_count, 0u);
  // value() unwraps the read itself; the assertion below then checks that a pointer was found,
  // before it is dereferenced.
  const auto pointer = read_pointer(app_ / "content-workspace.json").value();
  ASSERT_TRUE(pointer);
  EXPECT_EQ(pointer->workspace_id, status.workspace_id);
  // The high half of byte 6 holds the UUID version, so a new workspace id must be a version 7 one.
  EXPECT_EQ((status.workspace_id.bytes()[6] >> 4), 7);
  // Compares the beginning of the text, which fixes the order of the first two fields as well as
  // their names.
  EXPECT_TRUE(json::to_text(status).value().starts_with("{\"workspace_id\":\"" + status.workspace_id.to_string() +
                                                        "\",\"current_path\":"));

  // The slug is normalised for the directory name: "Order API" ends up as order-api behind p10.
  // The binding also creates the account's and the project's subfolders and manifests.
  const auto dir_a = ws->ensure_project_directory(kAccount, kProjectA, "Order API").value();
  EXPECT_EQ(dir_a, app_ / "workspace" / "u-1" / "docs" / "p10-order-api");
  for (auto name : {"versions", "portal", "project-manifest.json"}) EXPECT_TRUE(fs::exists(dir_a / name)) << name;
  for (auto name : {"docs", "exports", "ai", "account-manifest.json"}) EXPECT_TRUE(fs::exists(app_ / "workspace" / "u-1" / name));
  // A second ensure with another slug keeps the first directory.
  EXPECT_EQ(ws->ensure_project_directory(kAccount, kProjectA, "renamed").value(), dir_a);
  // Asking for the path of an unbound project gives the name without a slug and creates nothing.
  // Once project B is bound, the same question answers p11-b.
  EXPECT_EQ(ws->project_documents_directory(kAccount, kProjectB), app_ / "workspace" / "u-1" / "docs" / "p11");
  EXPECT_FALSE(fs::exists(app_ / "workspace" / "u-1" / "docs" / "p11"));
  ASSERT_TRUE(ws->ensure_project_directories(kAccount, {{kProjectB, "b"}}));
  ws.reset();

  auto again = open();
  EXPECT_EQ(again->status().workspace_id, status.workspace_id);
  EXPECT_EQ(again->project_documents_directory(kAccount, kProjectA), dir_a);
  EXPECT_EQ(again->project_documents_directory(kAccount, kProjectB), app_ / "workspace" / "u-1" / "docs" / "p11-b");
  EXPECT_TRUE(again->verify_integrity());
  // A nil account id is refused even though the project list is empty, so the account is checked
  // whether or not there is work to do. A nil project id has a code of its own.
  EXPECT_EQ(ws_code_of(again->ensure_project_directories(Uuid{}, {}).error()), "CONTENT_WORKSPACE_ACCOUNT_INVALID");
  EXPECT_EQ(ws_code_of(again->ensure_project_directory(kAccount, Uuid{}, "x").error()), "CONTENT_WORKSPACE_BINDING_INVALID");
}

// One workspace on disk is altered in steps. Each alteration is undone before the next, since an
// earlier mismatch left in place could hide the one under test.
TEST_F(Workspace, OpeningRefusesForeignManifestsAndBadBindings) {
  // An environment name made only of blanks is refused, before any workspace exists in the folder.
  EXPECT_EQ(ws_code_of(ContentWorkspace::open_for_environment(app_, "   ").error()), "CONTENT_WORKSPACE_ENVIRONMENT_INVALID");
  auto ws = open();
  const auto id = ws->status().workspace_id;
  ws->ensure_project_directory(kAccount, kProjectA, "a").value();
  ws.reset();

  // The manifest of another environment.
  const auto manifest_path = app_ / "workspace" / "workspace-manifest.json";
  // The exact bytes are kept so that the manifest can be put back after the two mismatch checks.
  const auto original = read_whole_file(manifest_path).value();
  auto foreign = read_workspace_manifest(manifest_path).value();
  // Only the environment differs here; the id still agrees with the pointer file.
  foreign.environment_id = "staging";
  ASSERT_TRUE(write_workspace_manifest(app_ / "workspace", foreign));
  EXPECT_EQ(ws_code_of(ContentWorkspace::open_for_environment(app_, "production").error()),
            "CONTENT_WORKSPACE_ENVIRONMENT_MISMATCH");
  // The environment is right again and the id is replaced, so the manifest no longer agrees with
  // the id in the pointer file.
  foreign.environment_id = "production";
  foreign.workspace_id = Uuid::v4().value();
  ASSERT_TRUE(write_workspace_manifest(app_ / "workspace", foreign));
  EXPECT_EQ(ws_code_of(ContentWorkspace::open_for_environment(app_, "production").error()), "CONTENT_WORKSPACE_ID_MISMATCH");
  write(manifest_path, original);

  // An account manifest whose binding leaves the account directory.
  const auto account_manifest = app_ / "workspace" / "u-1" / "account-manifest.json";
  auto account = read_account_manifest(account_manifest).value();
  // The path is taken from the account directory: two steps up from workspace/u-1 lead to the
  // application folder, so this would bind app_/elsewhere, outside the workspace. The test has
  // bound one project, so begin() is that binding.
  account.projects.begin()->second.relative_path = "../../elsewhere";
  ASSERT_TRUE(write_account_manifest(app_ / "workspace", account_manifest, account));
  EXPECT_EQ(ws_code_of(ContentWorkspace::open_for_environment(app_, "production").error()), "CONTENT_WORKSPACE_PATH_INVALID");

  // A bound directory without its project manifest (a start killed between the two) gets a fresh
  // one, and the user is told.
  account.projects.begin()->second.relative_path = "docs/p10-a";
  ASSERT_TRUE(write_account_manifest(app_ / "workspace", account_manifest, account));
  const auto project_manifest = app_ / "workspace" / "u-1" / "docs" / "p10-a" / "project-manifest.json";
  fs::remove(project_manifest);
  auto repaired = ContentWorkspace::open_for_environment(app_, "production");
  ASSERT_TRUE(repaired) << repaired.error().display();
  // Checked with ASSERT because front() on an empty list is undefined. The notice is how the
  // repair becomes visible, as the open itself succeeds.
  ASSERT_EQ((*repaired)->startup_notices().size(), 1u);
  EXPECT_EQ((*repaired)->startup_notices().front().code, "CONTENT_WORKSPACE_PROJECT_MANIFEST_SET_ASIDE");
  EXPECT_EQ(read_project_manifest(project_manifest).value().project_id, kProjectA);

  // One bound to another project stays a conflict: that is no damage.
  auto other = read_project_manifest(project_manifest).value();
  // The manifest is readable and names project B while the account binds the directory to project
  // A. Writing a fresh one, as for a missing manifest, would hide that contradiction, so the open
  // fails.
  other.project_id = kProjectB;
  ASSERT_TRUE(write_project_manifest(app_ / "workspace", project_manifest, other));
  EXPECT_EQ(ws_code_of(ContentWorkspace::open_for_environment(app_, "production").error()),
            "CONTENT_WORKSPACE_PROJECT_CONFLICT");
  (void)id;
}

// Older content is looked for in two places, each covered below. After a takeover the files are in
// the bound directory and the old location is gone.
TEST_F(Workspace, FirstBindingTakesOverOlderContent) {
  auto ws = open();
  const auto docs = app_ / "workspace" / "u-1" / "docs";
  // The first place is the directory without a slug, the same path that an unbound project answers
  // with. The nested file checks that the takeover also fills `versions`, which a binding creates
  // itself.
  write(docs / "p10" / "workspace.vxedoc", "old package");
  write(docs / "p10" / "versions" / "v.vxedoc", "v");
  const auto dir = ws->ensure_project_directory(kAccount, kProjectA, "a").value();
  EXPECT_EQ(read_whole_file(dir / "workspace.vxedoc").value(), "old package");
  EXPECT_EQ(read_whole_file(dir / "versions" / "v.vxedoc").value(), "v");
  EXPECT_FALSE(fs::exists(docs / "p10"));

  // The second place lies beside the workspace, under documents, with the full account and project
  // ids as folder names.
  write(app_ / "documents" / kAccount.to_string() / kProjectB.to_string() / "metadata.json", "{}");
  const auto dir_b = ws->ensure_project_directory(kAccount, kProjectB, "b").value();
  EXPECT_EQ(read_whole_file(dir_b / "metadata.json").value(), "{}");
  EXPECT_FALSE(fs::exists(app_ / "documents" / kAccount.to_string() / kProjectB.to_string()));

  // Older content holding a link is refused and nothing half-copied stays.
  const auto project_c = Uuid::parse("00000000-0000-0000-0000-000000000026").value();
  // The link leads to a folder outside the workspace. Following it would pull foreign files into
  // the project or, when the old location is removed, could delete them. Id 0x26 is 38, hence p12.
  write(app_ / "victim" / "secret", "s");
  fs::create_directories(docs / "p12");
  fs::create_directory_symlink(app_ / "victim", docs / "p12" / "link");
  EXPECT_EQ(ws_code_of(ws->ensure_project_directory(kAccount, project_c, "c").error()),
            "CONTENT_WORKSPACE_REPARSE_POINT_REJECTED");
  // No bound directory remains after the refusal, and the target of the link still has its file.
  EXPECT_FALSE(fs::exists(docs / "p12-c"));
  EXPECT_TRUE(fs::exists(app_ / "victim" / "secret"));
}

TEST_F(Workspace, PendingCleanupDeletesOnlyWhatLiesBelowTheRoot) {
  auto ws = open();
  const auto root = ws->root();
  write(root / "u-1" / ".trash" / "t1" / "f", "x");
  write(app_ / "victim" / "keep", "k");
  {
    // The entries are added while the operation guard is held; the block ends its life before the
    // status is read and the workspace is dropped.
    auto guard = ws->lock_operations().value();
    ASSERT_TRUE(ws->add_pending_cleanup(root, root / "u-1" / ".trash" / "t1"));
    // Adding a path twice succeeds but lists it once, and a path that does not exist may be
    // listed. Three accepted calls therefore leave two entries, t1 and gone.
    ASSERT_TRUE(ws->add_pending_cleanup(root, root / "u-1" / ".trash" / "t1"));
    ASSERT_TRUE(ws->add_pending_cleanup(root, root / "u-1" / ".trash" / "gone"));
    // A path outside the root is refused when it is added, so such an entry can reach the list
    // only by editing the manifest, as done below.
    EXPECT_EQ(ws_code_of(ws->add_pending_cleanup(root, app_ / "victim").error()), "CONTENT_WORKSPACE_CLEANUP_PATH_INVALID");
  }
  EXPECT_EQ(ws->status().pending_cleanup_count, 2u);
  ws.reset();

  // Entries written by someone else that point outside the root stay listed and are never deleted.
  const auto manifest_path = root / "workspace-manifest.json";
  auto manifest = read_workspace_manifest(manifest_path).value();
  // Both ways of leaving the root are tried, a relative path with a parent step and an absolute
  // path.
  manifest.pending_cleanup.push_back({"../victim", "t"});
  manifest.pending_cleanup.push_back({(app_ / "victim").string(), "t"});
  ASSERT_TRUE(write_workspace_manifest(root, manifest));

  // Opening works through the list. Of four entries, t1 is deleted and dropped, gone is dropped as
  // already absent, and the two outside the root remain.
  auto again = open();
  EXPECT_FALSE(fs::exists(root / "u-1" / ".trash" / "t1"));
  EXPECT_TRUE(fs::exists(app_ / "victim" / "keep"));
  EXPECT_EQ(again->status().pending_cleanup_count, 2u);
  // The count is 2 both before and after, so the manifest is read to see which entries were kept.
  const auto kept = read_workspace_manifest(manifest_path).value().pending_cleanup;
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].relative_path, "../victim");
}

// Once the lock is marked broken, binding a project and retrying the clean-up both fail with the
// lock's code, although the workspace was opened normally.
TEST_F(Workspace, ABrokenOperationLockRefusesEveryLaterOperation) {
  auto ws = open();
  ws->mark_operation_lock_broken_for_test();
  const auto r = ws->ensure_project_directory(kAccount, kProjectA, "a");
  ASSERT_FALSE(r);
  EXPECT_EQ(ws_code_of(r.error()), "CONTENT_WORKSPACE_LOCK_FAILED");
  EXPECT_EQ(ws_code_of(ws->retry_pending_cleanup().error()), "CONTENT_WORKSPACE_LOCK_FAILED");
}

}  // namespace
}  // namespace vuru::core::content_workspace
