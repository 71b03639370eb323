// Deletes, moves and writes in the workspace never pass through a link, and never act on a path
// whose manifest text holds a control character; folders are created private (0700).

#include "core/content_workspace/rooted_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/common/atomic_file.hpp"
#include "core/content_workspace/workspace.hpp"

namespace vuru::core::content_workspace {
namespace {

namespace fs = std::filesystem;

// Later expectations tie these ids to folder names: this account lives in `u-1` and this project
// in `p10-shop`. The names fit the id's number written in base 36: 0x24 is 36, which gives 10, and
// the id ending in 25 gives `p11`.
const Uuid kLinkAccount = Uuid::parse("00000000-0000-0000-0000-000000000001").value();
const Uuid kLinkProject = Uuid::parse("00000000-0000-0000-0000-000000000024").value();

// The error code of a result, "<ok>" for a success.
template <class T>
std::string link_code_of(const CoreResult<T>& r) {
  // A success and an error without a code both become text, so comparing with an expected code
  // fails with a readable value instead of dereferencing an empty optional.
  if (r) return "<ok>";
  return r.error().code() ? std::string(*r.error().code()) : "<none>";
}

// Creates the parent folders first, because an ofstream does not. The temporary stream closes at
// the end of its statement, so the bytes are in the file when the helper returns.
void link_write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A failed read becomes a marker text, so a file that was deleted shows up as a mismatch with the
// expected content.
std::string link_read(const fs::path& path) {
  auto bytes = read_whole_file(path);
  return bytes ? std::move(bytes).value() : "<unreadable>";
}

// A workspace in a fresh app-data folder, and a victim folder beside it that nothing may touch.
class LinkSafety : public ::testing::Test {
 protected:
  // Builds the victim folder and the secret file before the workspace opens, both beside `app` and
  // so outside the root. The random name keeps parallel or repeated runs apart, and the null check
  // must come before `root()` is called.
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("vuru-cwlink-" + Uuid::v4().value().to_string());
    link_write(victim_dir() / "keep", "k");
    link_write(base_ / "secret.txt", "s");
    ws_ = open();
    ASSERT_TRUE(ws_);
    root_ = ws_->root();
  }
  // Lets go of the workspace before its folder disappears. `remove_all` does not follow symlinks,
  // so links left by a test are deleted as links.
  void TearDown() override {
    ws_.reset();
    fs::remove_all(base_);
  }
  // Called a second time by the tests to play a restart on the same app folder. It returns a
  // value, so it can only use EXPECT; callers get null on failure.
  std::shared_ptr<ContentWorkspace> open() {
    auto opened = ContentWorkspace::open_for_environment(base_ / "app", "production");
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().display());
    return opened ? *opened : nullptr;
  }
  fs::path victim_dir() const { return base_ / "outside" / "victim"; }
  // Checks content as well as presence, so overwriting through a link is noticed too. `keep` is
  // the bait for links to folders, `secret.txt` the bait for links to files.
  bool victim_untouched() const {
    return fs::exists(victim_dir() / "keep") && link_read(victim_dir() / "keep") == "k" &&
           link_read(base_ / "secret.txt") == "s";
  }
  // Edits the manifest on disk by reading it, appending one entry and writing it back. The tests
  // call it after `ws_.reset()`, so the entry is first met by the next open.
  void add_pending(const std::string& relative) {
    auto manifest = read_workspace_manifest(root_ / kWorkspaceManifestName).value();
    manifest.pending_cleanup.push_back({relative, "t"});
    ASSERT_TRUE(write_workspace_manifest(root_, manifest));
  }
  fs::path base_;
  // Kept apart from `ws_` because tests go on using the path after the workspace is closed.
  fs::path root_;
  std::shared_ptr<ContentWorkspace> ws_;
};

// The clean-up under test runs inside `open()`. Of four entries two can be carried out and two
// must be refused, and the refused ones have to stay in the manifest instead of being dropped as
// done.
TEST_F(LinkSafety, PendingCleanupNeverDeletesThroughALink) {
  // With this link `link/victim` resolves to the real victim folder, so a clean-up that followed
  // it would delete `keep`.
  fs::create_directory_symlink(base_ / "outside", root_ / "link");
  fs::create_symlink(base_ / "secret.txt", root_ / "file-link");
  link_write(root_ / "u-1" / ".trash" / "t1" / "f", "x");
  ws_.reset();
  add_pending("link/victim");       // crosses a link to a folder outside
  add_pending("file-link/x");       // crosses a link to a file
  add_pending("file-link");         // is a link: the link goes, its file stays
  add_pending("u-1/.trash/t1");     // a plain entry is still deleted

  auto again = open();
  EXPECT_TRUE(victim_untouched());
  // `symlink_status` looks at the link itself. A plain `exists` would follow it and answer for
  // `secret.txt` instead.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "file-link")));
  EXPECT_FALSE(fs::exists(root_ / "u-1" / ".trash" / "t1"));
  const auto kept = read_workspace_manifest(root_ / kWorkspaceManifestName).value().pending_cleanup;
  // Must be an ASSERT, since the next lines index the vector. The refused entries keep their
  // relative order.
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].relative_path, "link/victim");
  EXPECT_EQ(kept[1].relative_path, "file-link/x");
  EXPECT_EQ(again->status().pending_cleanup_count, 2u);
}

// Here the link is a parent of the project folder, not the folder itself. The bound path still
// leads to a real project, so a missing link check would move or delete files outside the root.
TEST_F(LinkSafety, ProjectRemovalAndResetRefuseALinkedDocsFolder) {
  const auto dir = ws_->ensure_project_directory(kLinkAccount, kLinkProject, "shop").value();
  link_write(dir / "workspace.vxedoc", "doc");
  // The account's docs folder becomes a link to a folder outside holding the same project.
  const auto account_dir = root_ / "u-1";
  // Moving the real folder out and linking it back keeps every path below `docs` resolvable. The
  // operations therefore fail because of the link and not because something is missing.
  fs::rename(account_dir / "docs", victim_dir() / "docs");
  fs::create_directory_symlink(victim_dir() / "docs", account_dir / "docs");
  const auto manifest_before = link_read(account_dir / kAccountManifestName);

  // Attempt 0 removes and attempt 1 resets. Both must be refused before changing anything, which
  // is why the same expectations, including the unchanged manifest bytes, hold in both rounds.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto refused = attempt == 0 ? ws_->remove_project_directory(kLinkAccount, kLinkProject)
                                      : ws_->reset_project_local_copy(kLinkAccount, kLinkProject, "shop");
    EXPECT_EQ(link_code_of(refused), "CONTENT_WORKSPACE_REPARSE_POINT_REJECTED") << attempt;
    EXPECT_EQ(link_read(victim_dir() / "docs" / "p10-shop" / "workspace.vxedoc"), "doc") << attempt;
    EXPECT_EQ(link_read(account_dir / kAccountManifestName), manifest_before) << "the binding stays";
    // Not even the trash folder may appear, so the path has to be checked before the removal
    // prepares its move.
    EXPECT_FALSE(fs::exists(account_dir / kTrashName));
    EXPECT_EQ(ws_->status().pending_cleanup_count, 0u);
  }
  // Nor is anything created or bound through it.
  const Uuid other = Uuid::parse("00000000-0000-0000-0000-000000000025").value();
  // Creating has to be refused as well: through the link, a new project `b` would land in the
  // outside folder as `p11-b`.
  EXPECT_EQ(link_code_of(ws_->ensure_project_directory(kLinkAccount, other, "b")),
            "CONTENT_WORKSPACE_REPARSE_POINT_REJECTED");
  EXPECT_FALSE(fs::exists(victim_dir() / "docs" / "p11-b"));

  // Removing the account's data removes the link itself, never what it names.
  ASSERT_TRUE(ws_->remove_account_data(kLinkAccount));
  EXPECT_FALSE(fs::exists(fs::symlink_status(account_dir)));
  EXPECT_EQ(link_read(victim_dir() / "docs" / "p10-shop" / "workspace.vxedoc"), "doc");
  EXPECT_TRUE(victim_untouched());
}

// In contrast to a linked parent, a link inside a project folder or standing in its place does not
// block the removal. The link is taken away and its target stays.
TEST_F(LinkSafety, LinksInOrInPlaceOfAProjectFolderAreRemovedNotFollowed) {
  const auto dir = ws_->ensure_project_directory(kLinkAccount, kLinkProject, "shop").value();
  // `create_symlink` needs an existing parent, so these lines rely on `ensure_project_directory`
  // having made `portal` and `versions`.
  fs::create_symlink(base_ / "secret.txt", dir / "portal" / "file-link");
  fs::create_directory_symlink(victim_dir(), dir / "versions" / "dir-link");
  const Uuid other = Uuid::parse("00000000-0000-0000-0000-000000000025").value();
  const auto linked = ws_->ensure_project_directory(kLinkAccount, other, "other").value();
  // The binding of the second project stays in the account manifest while its folder is swapped
  // for a link, so the last component of the bound path is now the link.
  fs::remove_all(linked);
  fs::create_directory_symlink(victim_dir(), linked);

  for (const auto& [project, folder] : {std::pair{kLinkProject, dir}, std::pair{other, linked}}) {
    auto removed = ws_->remove_project_directory(kLinkAccount, project);
    ASSERT_TRUE(removed) << removed.error().display();
    EXPECT_TRUE(removed->removed);
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
    EXPECT_TRUE(victim_untouched());
  }
  // The trash folder exists but holds nothing: the removed folders were deleted within the call
  // and not left for a later clean-up.
  EXPECT_TRUE(fs::is_empty(root_ / "u-1" / kTrashName));

  // A manifest that is a link to a file is replaced by the write, the file it names unchanged.
  const auto manifest_path = root_ / "u-1" / kAccountManifestName;
  const auto manifest = read_account_manifest(manifest_path).value();
  // A write that opened the existing path would put the manifest into `secret.txt`, which
  // `victim_untouched` would report.
  fs::remove(manifest_path);
  fs::create_symlink(base_ / "secret.txt", manifest_path);
  ASSERT_TRUE(write_account_manifest(root_, manifest_path, manifest));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(manifest_path)));
  EXPECT_TRUE(victim_untouched());
}

TEST_F(LinkSafety, ControlCharactersInManifestPathsAreRefused) {
  // The path is only compared as text; the test creates no such folder.
  const fs::path account = "/w/u-1";
  // Texts with a NUL need an explicit length, because building a string from a literal stops at
  // the first NUL. For `docs/..` plus NUL that is 5 + 2 + 1 = 8. The others cover newline, tab,
  // DEL and ESC.
  const std::string texts[] = {std::string("a/..\0", 5), std::string("docs/..\0", 8), std::string("docs/p\0x", 8),
                               "docs/a\nb", "docs/\t", "docs/\x7f", "docs/p\x1b[31m"};
  for (const auto& text : texts) {
    EXPECT_EQ(link_code_of(resolve_binding_path(account, text)), "CONTENT_WORKSPACE_PATH_INVALID") << text;
  }
  // A zero-width space is three UTF-8 bytes, all above 0x7F, and is accepted. Non-ASCII bytes must
  // not be mistaken for control characters.
  EXPECT_EQ(resolve_binding_path(account, "docs/p1-x\xE2\x80\x8B").value(), fs::path("/w/u-1/docs/p1-x\xE2\x80\x8B"));

  // A binding whose text names the account folder itself through a NUL leaves it in place.
  (void)ws_->ensure_project_directory(kLinkAccount, kLinkProject, "shop").value();
  const auto account_dir = root_ / "u-1";
  const auto manifest_path = account_dir / kAccountManifestName;
  auto manifest = read_account_manifest(manifest_path).value();
  // A system call reads this text only up to the NUL, as `docs/..`, which is the account folder
  // itself. Acting on it would take away all of the account's projects.
  manifest.projects.begin()->second.relative_path = std::string("docs/..\0", 8);
  ASSERT_TRUE(write_account_manifest(root_, manifest_path, manifest));
  EXPECT_EQ(link_code_of(ws_->remove_project_directory(kLinkAccount, kLinkProject)),
            "CONTENT_WORKSPACE_PATH_INVALID");
  EXPECT_EQ(link_code_of(ws_->reset_project_local_copy(kLinkAccount, kLinkProject, "shop")),
            "CONTENT_WORKSPACE_PATH_INVALID");
  EXPECT_TRUE(fs::exists(account_dir / "docs" / "p10-shop" / kProjectManifestName));
  EXPECT_TRUE(fs::exists(manifest_path));

  // The same text as a pending clean-up entry is kept and deletes nothing.
  ws_.reset();
  add_pending(std::string("u-1/docs/..\0", 12));
  add_pending("u-1/\x01");
  // Restores a valid binding, so that the two pending entries are the only bad paths the next
  // start meets.
  manifest.projects.begin()->second.relative_path = "docs/p10-shop";
  ASSERT_TRUE(write_account_manifest(root_, manifest_path, manifest));
  auto again = open();
  EXPECT_TRUE(fs::exists(account_dir / "docs" / "p10-shop" / kProjectManifestName));
  EXPECT_EQ(again->status().pending_cleanup_count, 2u);
}

// Tests the file operations directly, without the workspace above them. Two refusals are told
// apart: a link in the middle of a path, and a path whose text leaves the root or holds a control
// character.
TEST_F(LinkSafety, RootedOperationsRefuseLinksAndPathsOutsideTheRoot) {
  fs::create_directories(root_ / "real");
  fs::create_directory_symlink(base_ / "outside", root_ / "dir-link");
  fs::create_symlink(base_ / "secret.txt", root_ / "file-link");
  struct Case {
    fs::path path;
    const char* code;
  };
  const Case cases[] = {
      {root_ / "dir-link" / "victim", "CONTENT_WORKSPACE_REPARSE_POINT_REJECTED"},
      {root_ / "dir-link" / "victim" / "keep", "CONTENT_WORKSPACE_REPARSE_POINT_REJECTED"},
      {root_ / "file-link" / "x", "CONTENT_WORKSPACE_REPARSE_POINT_REJECTED"},
      {root_ / ".." / "outside" / "victim", "CONTENT_WORKSPACE_PATH_INVALID"},
      {base_ / "outside" / "victim", "CONTENT_WORKSPACE_PATH_INVALID"},
      {root_ / std::string("real/x\0", 7), "CONTENT_WORKSPACE_PATH_INVALID"},
      {root_ / "real" / "a\tb", "CONTENT_WORKSPACE_PATH_INVALID"},
  };
  // Uses the bad path in each role: thing to delete, parent of a new folder or file, source and
  // destination of a rename, and thing to look at. Appending a name turns a final component into a
  // middle one.
  for (const auto& [path, code] : cases) {
    SCOPED_TRACE(path.string());
    EXPECT_EQ(link_code_of(remove_tree_below(root_, path)), code);
    EXPECT_EQ(link_code_of(create_directories_below(root_, path / "new")), code);
    EXPECT_EQ(link_code_of(write_file_below(root_, path / "f.json", "{}")), code);
    EXPECT_EQ(link_code_of(rename_below(root_, path, root_ / "real" / "moved")), code);
    EXPECT_EQ(link_code_of(rename_below(root_, root_ / "real", path / "moved")), code);
    EXPECT_EQ(link_code_of(entry_kind_below(root_, path)), code);
  }
  EXPECT_TRUE(victim_untouched());
  EXPECT_FALSE(fs::exists(victim_dir() / "new"));
  // `real` was the source of the refused renames, so it must still be in place.
  EXPECT_TRUE(fs::exists(root_ / "real"));

  // The last component may be a link: it is seen, renamed and removed as the link it is.
  EXPECT_EQ(entry_kind_below(root_, root_ / "dir-link").value(), EntryKind::link);
  // Moves the link into `real`, so the next removal meets it inside a tree. Both steps must leave
  // the linked folder alone.
  ASSERT_TRUE(rename_below(root_, root_ / "dir-link", root_ / "real" / "moved-link"));
  ASSERT_TRUE(remove_tree_below(root_, root_ / "real"));
  EXPECT_EQ(entry_kind_below(root_, root_ / "real").value(), EntryKind::missing);
  ASSERT_TRUE(remove_tree_below(root_, root_ / "file-link"));
  EXPECT_TRUE(victim_untouched());
}

// Every folder and file below `dir`, links not followed, with a mode other than 0700 or 0600.
std::vector<std::string> not_private_below(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    // A failed lstat is reported as an entry, so something that could not be examined fails the
    // test instead of passing unnoticed.
    if (::lstat(it->path().c_str(), &st) != 0) {
      out.push_back("unreadable " + it->path().string());
      continue;
    }
    if (S_ISLNK(st.st_mode)) continue;
    const unsigned wanted = S_ISDIR(st.st_mode) ? 0700 : 0600;
    // The mask 07777 also covers setuid, setgid and sticky bits. A folder with 0755 differs from
    // 0700 and is listed. `dir` itself is not checked, only what lies below it.
    if ((st.st_mode & 07777) != wanted) out.push_back(it->path().string());
  }
  return out;
}

// Sets the process umask for a test and puts the old one back.
class ScopedUmask {
 public:
  // `::umask` sets the new mask and returns the old one in a single call. The mask belongs to the
  // whole process, so it has to be restored; copying is deleted because a second destructor would
  // restore it again.
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t previous_;
};

TEST_F(LinkSafety, FoldersCreatedWhileRunningArePrivate) {
  // Under 022 a folder made with the usual 0777 ends up as 0755, so 0700 is seen only where the
  // code asks for it.
  const ScopedUmask umask(022);
  ws_.reset();
  // SetUp made this folder under the earlier mask. Deleting and reopening creates it again under
  // 022.
  fs::remove_all(base_ / "app");
  ws_ = open();
  ASSERT_TRUE(ws_);
  link_write(base_ / "app" / "documents" / kLinkAccount.to_string() / kLinkProject.to_string() / "metadata.json", "{}");
  // `link_write` made these entries with default modes. They are narrowed by hand so the scan
  // reports only modes chosen by the code under test; the iterator below skips the top folder,
  // hence this separate call.
  fs::permissions(base_ / "app" / "documents", fs::perms::owner_all, fs::perm_options::replace);
  for (const auto& p : fs::recursive_directory_iterator(base_ / "app" / "documents")) {
    fs::permissions(p.path(), p.is_directory() ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
  }
  (void)ws_->ensure_project_directory(kLinkAccount, kLinkProject, "shop").value();
  const Uuid other = Uuid::parse("00000000-0000-0000-0000-000000000025").value();
  (void)ws_->ensure_project_directory(kLinkAccount, other, "other").value();
  ASSERT_TRUE(ws_->reset_project_local_copy(kLinkAccount, kLinkProject, "shop"));
  ASSERT_TRUE(ws_->remove_project_directory(kLinkAccount, other));
  ASSERT_TRUE(replace_file_durably(base_ / "app" / "cache" / "deep" / "file.json", "{}"));
  EXPECT_EQ(not_private_below(base_ / "app"), std::vector<std::string>{});

  // Neither `moved` nor `parent` exists yet, so the move has to create the missing parents and
  // those must be private too.
  const auto target = base_ / "moved" / "parent" / "ws";
  ASSERT_TRUE(ws_->migrate_to(target.string()));
  EXPECT_EQ(not_private_below(base_ / "moved"), std::vector<std::string>{});
  struct stat st {};
  // The scan above starts below `moved`, so the mode of that folder is checked separately.
  ASSERT_EQ(::stat((base_ / "moved").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

}  // namespace
}  // namespace vuru::core::content_workspace
