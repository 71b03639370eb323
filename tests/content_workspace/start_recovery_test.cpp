// Starting the content workspace around what a crash, a full disk or an unplugged drive left:
// damaged pointer and manifest set aside, bookkeeping written once there is room, a missing custom
// folder reported instead of re-created, abandoned temporary files removed.

#include "core/content_workspace/workspace.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "core/common/atomic_file.hpp"
#include "core/common/outside_writes.hpp"
#include "core/common/uuid_v7.hpp"
#include "core/log/log.hpp"
#include "tests/common/killed_export.hpp"
#include "tests/common/small_disk.hpp"

namespace vuru::core::content_workspace {
namespace {

namespace fs = std::filesystem;

const Uuid kStartAccount = Uuid::parse("00000000-0000-0000-0000-000000000001").value();
const Uuid kStartProject = Uuid::parse("00000000-0000-0000-0000-000000000024").value();

// Overwrites whatever is at the path, which lets tests use it both to add files and to damage
// existing ones.
void put(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Finds siblings whose name is the original name followed by `.corrupt-` and any ending, for
// example `content-workspace.json.corrupt-` plus a suffix. The parent folder must exist, or the
// iterator throws.
std::vector<fs::path> set_aside_copies(const fs::path& original) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(original.parent_path())) {
    if (entry.path().filename().string().starts_with(original.filename().string() + ".corrupt-")) {
      found.push_back(entry.path());
    }
  }
  return found;
}

// Compares the codes and not the messages, so rewording a notice does not break the callers.
bool has_notice(const ContentWorkspace& ws, std::string_view code) {
  for (const auto& notice : ws.startup_notices()) {
    if (notice.code == code) return true;
  }
  return false;
}

std::string notice_text(const ContentWorkspace& ws, std::string_view code) {
  for (const auto& notice : ws.startup_notices()) {
    if (notice.code == code) return notice.message;
  }
  return "";
}

// Really starts a new workspace if that is not refused, so it is used only where a refusal is
// expected. The marker text then makes the comparison fail.
std::string ws_start_new_refusal(ContentWorkspace& ws) {
  auto started = ws.start_new_workspace();
  if (started) return "<started>";
  return std::string(started.error().code().value_or("<none>"));
}

// SetUp only chooses a path and opens nothing. Each test decides itself what lies on disk before a
// start.
class StartRecovery : public ::testing::Test {
 protected:
  void SetUp() override { base_ = fs::temp_directory_path() / ("vuru-cwstart-" + Uuid::v4().value().to_string()); }
  void TearDown() override { fs::remove_all(base_); }
  std::shared_ptr<ContentWorkspace> open() {
    auto opened = ContentWorkspace::open_for_environment(base_ / "app", "production");
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().display());
    return opened ? *opened : nullptr;
  }
  fs::path pointer() const { return base_ / "app" / "content-workspace.json"; }
  // The manifest of the default root. After a move the live manifest lies elsewhere, while
  // `pointer()` stays valid because that file remains in the app folder.
  fs::path manifest() const { return base_ / "app" / "workspace" / "workspace-manifest.json"; }
  fs::path base_;
};

// Runs four kinds of file against three kinds of damage, twelve combinations in all. Each must end
// the same way: the damaged bytes kept beside the original, a notice naming both paths, a working
// workspace, and a quiet next start.
TEST_F(StartRecovery, DamagedPointerOrManifestIsSetAsideAndEveryOtherFileKept) {
  // An empty file, JSON cut off in the middle, and bytes that are not text at all.
  const std::string damages[] = {"", "{\"pointer_version\": 1, \"workspace", "\x01\xfe garbage"};
  struct Kind {
    std::string name;
    std::string code;
  };
  const Kind kinds[] = {
      {"pointer", "CONTENT_WORKSPACE_POINTER_SET_ASIDE"},
      {"manifest", "CONTENT_WORKSPACE_MANIFEST_SET_ASIDE"},
      {"account", "CONTENT_WORKSPACE_ACCOUNT_MANIFEST_SET_ASIDE"},
      {"project", "CONTENT_WORKSPACE_PROJECT_MANIFEST_SET_ASIDE"},
  };
  for (const auto& [which, code] : kinds) {
    for (const auto& damage : damages) {
      SCOPED_TRACE(which + ": " + damage);
      // Starts every combination from nothing, as copies set aside in an earlier round would spoil
      // the count of one below.
      fs::remove_all(base_);
      auto first = open();
      ASSERT_TRUE(first);
      const auto project_dir = first->ensure_project_directory(kStartAccount, kStartProject, "shop").value();
      put(project_dir / "workspace.json", "the user's document");
      // Closed before the damage is done, so that the damaged file is first met by the next open.
      first.reset();
      const fs::path damaged = which == "pointer"    ? pointer()
                               : which == "manifest" ? manifest()
                               : which == "account"  ? manifest().parent_path() / "u-1" / "account-manifest.json"
                                                     : project_dir / "project-manifest.json";
      put(damaged, damage);

      auto ws = open();
      ASSERT_TRUE(ws);
      const auto aside = set_aside_copies(damaged);
      ASSERT_EQ(aside.size(), 1u);
      // The copy must hold exactly the damaged bytes, so that whatever is still readable in it can
      // be recovered by hand.
      EXPECT_EQ(read_whole_file(aside.front()).value(), damage);
      // The window's text names the damaged file and where it went.
      EXPECT_NE(notice_text(*ws, code).find(aside.front().string()), std::string::npos) << notice_text(*ws, code);
      EXPECT_NE(notice_text(*ws, code).find(damaged.string()), std::string::npos);
      // The result holds an optional, and this checks that the optional is filled: the pointer
      // file was written anew and is not merely reported as absent.
      EXPECT_TRUE(read_pointer(pointer()).value());
      EXPECT_TRUE(read_workspace_manifest(manifest()));
      // The project finds its folder again (an account's bindings are made anew on first use).
      EXPECT_EQ(ws->ensure_project_directory(kStartAccount, kStartProject, "shop").value(), project_dir);
      EXPECT_EQ(read_whole_file(project_dir / "workspace.json").value(), "the user's document");
      EXPECT_TRUE(ws->verify_integrity());
      ws.reset();
      // The next start finds nothing to set aside.
      auto again = open();
      ASSERT_TRUE(again);
      EXPECT_TRUE(again->startup_notices().empty());
      // Still one copy: the second start neither adds another nor deletes the first.
      EXPECT_EQ(set_aside_copies(damaged).size(), 1u);
    }
  }
}

// Separates two cases. Content the program cannot use is set aside and replaced, but a well-formed
// manifest of another environment belongs to someone else and must stay where it is.
TEST_F(StartRecovery, AManifestOfTheWrongShapeIsDamageButAForeignOneStillRefuses) {
  auto ws = open();
  ws.reset();
  auto manifest_record = read_workspace_manifest(manifest()).value();
  // The file remains valid JSON and only its version is unacceptable, so damage is judged by the
  // content and not just by whether it parses.
  manifest_record.manifest_version = 9;
  ASSERT_TRUE(write_workspace_manifest(manifest().parent_path(), manifest_record));
  ws = open();
  ASSERT_TRUE(ws);
  EXPECT_TRUE(has_notice(*ws, "CONTENT_WORKSPACE_MANIFEST_SET_ASIDE"));
  ws.reset();

  manifest_record = read_workspace_manifest(manifest()).value();
  manifest_record.environment_id = "staging";
  ASSERT_TRUE(write_workspace_manifest(manifest().parent_path(), manifest_record));
  // Calls the opener directly, because the fixture's `open()` would record the expected refusal as
  // a test failure.
  auto refused = ContentWorkspace::open_for_environment(base_ / "app", "production");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "CONTENT_WORKSPACE_ENVIRONMENT_MISMATCH");
  // The one copy comes from the first half of the test; the refusal added none.
  EXPECT_TRUE(set_aside_copies(manifest()).size() == 1u) << "a foreign manifest is not set aside";
}

// A missing custom folder may only be away for a while. Creating an empty one in its place would
// hide the user's files, so the workspace opens in a state that reports the loss and refuses
// writes.
TEST_F(StartRecovery, AMissingCustomFolderIsReportedNotRecreated) {
  auto ws = open();
  const auto custom = base_ / "drive" / "workspace";
  ASSERT_TRUE(ws->migrate_to(custom.string()));
  const auto id = ws->status().workspace_id;
  const auto project_dir = ws->ensure_project_directory(kStartAccount, kStartProject, "shop").value();
  put(project_dir / "workspace.json", "on the drive");
  ws.reset();
  // The drive is unplugged.
  fs::rename(base_ / "drive", base_ / "unplugged");

  ws = open();
  ASSERT_TRUE(ws);
  EXPECT_FALSE(fs::exists(custom));
  EXPECT_TRUE(ws->status().root_missing);
  // The manifest went away with the folder, so the id has to come from somewhere outside it.
  EXPECT_EQ(ws->status().workspace_id, id);
  EXPECT_NE(notice_text(*ws, "CONTENT_WORKSPACE_ROOT_MISSING").find(custom.string()), std::string::npos);
  auto refused = ws->ensure_project_directory(kStartAccount, kStartProject, "shop");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "CONTENT_WORKSPACE_ROOT_MISSING");
  EXPECT_FALSE(ws->verify_integrity());
  EXPECT_FALSE(fs::exists(custom)) << "nothing was created in its place";
  // The pointer must go on naming the missing folder. Falling back to the default path here would
  // lose track of the drive.
  EXPECT_EQ(read_pointer(pointer()).value()->current_path, custom.string());

  // Waiting: the drive comes back and the workspace is the user's again.
  fs::rename(base_ / "unplugged", base_ / "drive");
  // Works on the same open object, so the folder's return is noticed without a restart. The old
  // binding and the document are then found unchanged.
  ws->recheck_missing_root();
  EXPECT_FALSE(ws->status().root_missing);
  EXPECT_EQ(ws->ensure_project_directory(kStartAccount, kStartProject, "shop").value(), project_dir);
  EXPECT_EQ(read_whole_file(project_dir / "workspace.json").value(), "on the drive");
  // Once the folder is back, starting anew is refused, so a late click cannot replace a workspace
  // that is there.
  EXPECT_EQ(ws_start_new_refusal(*ws), "CONTENT_WORKSPACE_ROOT_PRESENT");
}

// The other way out of a missing folder: the user gives it up. Only this explicit call leaves the
// custom path and returns to the default one.
TEST_F(StartRecovery, ANewWorkspaceCanBeStartedInPlaceOfAMissingFolder) {
  auto ws = open();
  ASSERT_TRUE(ws->migrate_to((base_ / "drive" / "workspace").string()));
  ws.reset();
  fs::remove_all(base_ / "drive");
  ws = open();
  ASSERT_TRUE(ws->status().root_missing);
  auto started = ws->start_new_workspace();
  ASSERT_TRUE(started) << started.error().display();
  EXPECT_FALSE(started->root_missing);
  EXPECT_FALSE(started->customized);
  EXPECT_TRUE(ws->ensure_project_directory(kStartAccount, kStartProject, "shop"));
  ws.reset();
  // Reopening shows that the choice was stored. No notice about the missing folder may return, and
  // the root is the default one.
  ws = open();
  EXPECT_TRUE(ws->startup_notices().empty());
  EXPECT_EQ(ws->root(), base_ / "app" / "workspace");
}

// A write killed before its rename leaves a temporary file. Whether one is abandoned is read from
// its name, so all the files here can be created now and still count as old or new.
TEST_F(StartRecovery, AbandonedTemporaryFilesOfKilledWritesAreRemovedOnOpen) {
  auto ws = open();
  const auto project_dir = ws->ensure_project_directory(kStartAccount, kStartProject, "shop").value();
  ws.reset();
  // A version 7 UUID starts with its creation time in Unix milliseconds, so this value makes a
  // name that claims to be an hour old.
  const auto an_hour_ago = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(
          (std::chrono::system_clock::now() - std::chrono::hours(1)).time_since_epoch())
          .count());
  const auto old_name = [&](std::string_view stem) {
    return std::string(stem) + ".tmp-" + uuid_v7_at(an_hour_ago).value().to_string();
  };
  // One file in each of three folders: the app folder with the pointer, a project folder, and the
  // workspace root. The clean-up has to reach all of them.
  const fs::path abandoned[] = {base_ / "app" / old_name("content-workspace"),
                                project_dir / old_name("workspace"),
                                manifest().parent_path() / old_name("workspace-manifest")};
  for (const auto& path : abandoned) put(path, "partial");
  // Kept: a write that may still be running, another program's name, a name that only looks alike.
  const fs::path kept[] = {project_dir / ("workspace.tmp-" + new_uuid_v7().value().to_string()),
                           project_dir / ("workspace.tmp-" + Uuid::v4().value().to_string()),
                           project_dir / "notes.tmp-draft",
                           project_dir / ("WORKSPACE.TMP-" + uuid_v7_at(an_hour_ago).value().to_string())};
  for (const auto& path : kept) put(path, "keep");

  ws = open();
  ASSERT_TRUE(ws);
  for (const auto& path : abandoned) EXPECT_FALSE(fs::exists(path)) << path;
  for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
}

// The user's folder lies outside the app folder, and `open()` is given only the latter. The start
// can therefore learn of the leftover only from the notes folder handed to the killed export.
TEST_F(StartRecovery, AStartRemovesTheTemporaryFileOfAKilledExportInTheUsersFolder) {
  const auto user = base_ / "user";
  fs::create_directories(user);
  put(user / "readme.txt", "the user's");
  ASSERT_TRUE(vuru::test::kill_export_before_rename(user / "api.json", std::string(8192, 'x'),
                                                    outside_write_notes_folder(base_ / "app")));
  // The readme plus one leftover make two. Without this check the test would also pass if the
  // killed export had left nothing behind.
  ASSERT_EQ(std::distance(fs::directory_iterator(user), fs::directory_iterator()), 2) << "the kill left its file";

  ASSERT_TRUE(open());
  // Only the count of one and the readme's content are checked, so the test does not depend on how
  // the temporary file is named.
  ASSERT_EQ(std::distance(fs::directory_iterator(user), fs::directory_iterator()), 1);
  EXPECT_EQ(read_whole_file(user / "readme.txt").value(), "the user's");
}

class FullDisk : public ::testing::Test {
 protected:
  // Mounting can be impossible where the tests run. Skipping in SetUp also keeps the body from
  // running, so `disk_` is used only when mounted.
  void SetUp() override {
    if (!disk_.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs: " << disk_.why_not_mounted();
  }
  std::shared_ptr<ContentWorkspace> open() {
    auto opened = ContentWorkspace::open_for_environment(disk_.path() / "app", "production");
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().display());
    return opened ? *opened : nullptr;
  }
  void fill() { disk_.fill(); }
  void make_room() { disk_.make_room(); }
  vuru::test::SmallDisk disk_;
  // Must stay declared after `disk_`: members are initialised in order of declaration, and this
  // one reads the path from it.
  const fs::path disk_path_ = disk_.path();
};

// A full disk must not stop a start. The workspace runs on what it read, remembers that something
// is unwritten, and the next operation with enough room writes it.
TEST_F(FullDisk, AStartOnAFullDiskRunsAndWritesItsBookkeepingOnceThereIsRoom) {
  auto ws = open();
  ASSERT_TRUE(ws);
  const auto id = ws->status().workspace_id;
  const auto project_dir = ws->ensure_project_directory(kStartAccount, kStartProject, "shop").value();
  ws.reset();
  // Taken before the disk fills, to show later that the failed write neither shortened nor emptied
  // the pointer file.
  const auto pointer_before = read_whole_file(disk_path_ / "app" / "content-workspace.json").value();
  fill();

  ws = open();
  ASSERT_TRUE(ws);
  EXPECT_EQ(ws->status().workspace_id, id);
  EXPECT_EQ(ws->project_documents_directory(kStartAccount, kStartProject), project_dir);
  EXPECT_TRUE(ws->has_unsaved_bookkeeping());
  // The searched text means "disk space is full"; the notice has to tell the user the cause and
  // not only carry a code.
  EXPECT_NE(notice_text(*ws, "CONTENT_WORKSPACE_DISK_FULL").find("磁盘空间已满"), std::string::npos);
  EXPECT_EQ(read_whole_file(disk_path_ / "app" / "content-workspace.json").value(), pointer_before) << "kept whole";

  make_room();
  // Nothing is called to save the bookkeeping explicitly. An ordinary project call has to write
  // what was left over, which clears the flag.
  ASSERT_TRUE(ws->ensure_project_directory(kStartAccount, kStartProject, "shop"));
  EXPECT_FALSE(ws->has_unsaved_bookkeeping());
}

TEST_F(FullDisk, AManifestTheStartCannotWriteIsLoggedAsSuchAndWrittenLater) {
  auto ws = open();
  ASSERT_TRUE(ws);
  ASSERT_TRUE(ws->ensure_project_directory(kStartAccount, kStartProject, "shop"));
  ws.reset();
  fill();

  // Static because the capture keeps a pointer to it: the second call below still passes the
  // address, which must stay valid after the test returns. Clearing it covers a repeated run in
  // the same process.
  static std::vector<std::string> lines;
  lines.clear();
  log::capture_for_test(&lines, *log::Filter::parse("warn"));
  ws = open();
  log::capture_for_test(&lines, *log::Filter::parse("off"));
  ASSERT_TRUE(ws);
  std::string manifest_line;
  for (const auto& line : lines) {
    // The searched text speaks of folders waiting for clean-up. There are none here, so a failed
    // manifest write must not be logged under that heading.
    EXPECT_EQ(line.find("待清理目录"), std::string::npos) << "nothing was left to clean up: " << line;
    // The searched text says that writing the content workspace manifest failed. The line is kept
    // so its error code, cause and file name can be checked together.
    if (line.find("内容工作空间清单写入失败") != std::string::npos) manifest_line = line;
  }
  EXPECT_NE(manifest_line.find("LOCAL_IO_ERROR"), std::string::npos) << manifest_line;
  EXPECT_NE(manifest_line.find("disk_full"), std::string::npos) << manifest_line;
  EXPECT_NE(manifest_line.find("workspace-manifest.json"), std::string::npos) << manifest_line;
  EXPECT_TRUE(ws->has_unsaved_bookkeeping());

  make_room();
  ASSERT_TRUE(ws->ensure_project_directory(kStartAccount, kStartProject, "shop"));
  EXPECT_FALSE(ws->has_unsaved_bookkeeping());
}

// Here even the first start finds no room, so neither pointer nor manifest has ever existed.
TEST_F(FullDisk, AWorkspaceNeverCreatedWaitsForRoom) {
  fill();
  auto ws = open();
  ASSERT_TRUE(ws);
  EXPECT_TRUE(ws->has_unsaved_bookkeeping());
  EXPECT_TRUE(has_notice(*ws, "CONTENT_WORKSPACE_DISK_FULL"));
  // This id exists only in memory for now. The files written later must carry the same one, or
  // whatever had already used it would refer to another workspace.
  const auto id = ws->status().workspace_id;

  make_room();
  ASSERT_TRUE(ws->ensure_project_directory(kStartAccount, kStartProject, "shop"));
  EXPECT_FALSE(ws->has_unsaved_bookkeeping());
  EXPECT_EQ(read_workspace_manifest(disk_path_ / "app" / "workspace" / "workspace-manifest.json").value().workspace_id, id);
  EXPECT_EQ(read_pointer(disk_path_ / "app" / "content-workspace.json").value()->workspace_id, id);
}

// Tests the replacement helper alone. The new content must be written completely before the old
// file gives way, so a failure leaves `old` and not a mixture or an empty file.
TEST_F(FullDisk, ARefusedReplacementSaysTheDiskIsFullAndKeepsTheOldFile) {
  const auto target = disk_path_ / "file.json";
  ASSERT_TRUE(replace_file_durably(target, "old"));
  fill();
  auto refused = replace_file_durably(target, std::string(8192, 'n'));
  ASSERT_FALSE(refused);
  // Callers can recognise a full disk by the error code; the message, which begins with "disk
  // space is full", is meant for people.
  EXPECT_TRUE(is_disk_full(refused.error().code));
  EXPECT_TRUE(refused.error().message.starts_with("磁盘空间已满")) << refused.error().message;
  EXPECT_EQ(read_whole_file(target).value(), "old");
}

}  // namespace
}  // namespace vuru::core::content_workspace
