// Checks on a folder picked for the content workspace. Folders are made outside the temporary
// directories, which are themselves refused; the volume's facts come from a
// fake so that the answers do not depend on where the build runs.

#include "platform/workspace_target.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "core/common/uuid.hpp"
#include "core/common/uuid_v7.hpp"
#include "tests/common/folders.hpp"

namespace vuru::platform {
namespace {

namespace fs = std::filesystem;

// The path argument is ignored, so every folder seems to lie on the same volume and a test changes
// the answers by setting a field before the next inspection. Only free_bytes can be made to answer
// "unknown"; the type always has a value.
class FakeVolume final : public VolumeFacts {
 public:
  std::optional<long> filesystem_type(const fs::path&) const override { return type; }
  bool is_removable(const fs::path&) const override { return removable; }
  std::optional<std::uint64_t> available_bytes(const fs::path&) const override { return free_bytes; }
  long type = 0xEF53;  // ext4
  bool removable = false;
  std::optional<std::uint64_t> free_bytes = 123456789;
};

// Returns the text of a refusal, or an empty string when the inspection was accepted, so comparing
// with "" checks for success.
std::string refusal_of(const std::variant<ContentWorkspaceInspection, WorkspaceTargetError>& r) {
  if (const auto* e = std::get_if<WorkspaceTargetError>(&r)) return e->is_check() ? e->check_message : e->display();
  return "";
}

class WorkspaceTarget : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = vuru::testing::make_folder_outside_temp("workspace-target-");
    fs::create_directories(base_ / "current");
    fs::create_directories(base_ / "install");
  }
  void TearDown() override { fs::remove_all(base_); }
  // The siblings `current` and `install` serve as the current workspace and the install directory,
  // and each call passes a fresh id.
  auto inspect(const fs::path& selected) const {
    return validate_content_workspace_target(selected, base_ / "current", base_ / "install",
                                             core::new_uuid_v7().value().to_string(), volume_);
  }
  fs::path base_;
  FakeVolume volume_;
};

// Walks through the accepted outcomes. std::get throws if the variant holds an error, so an
// unexpected refusal fails the test at that call.
TEST_F(WorkspaceTarget, ChoosesTheFolderOrItsDedicatedSubdirectory) {
  fs::create_directories(base_ / "empty");
  const auto empty = std::get<ContentWorkspaceInspection>(inspect(base_ / "empty"));
  EXPECT_EQ(empty.resolved_target_path, (base_ / "empty").string());
  EXPECT_FALSE(empty.created_dedicated_subdirectory);
  EXPECT_EQ(empty.available_bytes, 123456789u);
  EXPECT_FALSE(empty.warning);
  EXPECT_TRUE(fs::is_empty(base_ / "empty"));  // the probe is gone

  // One file is enough to make the folder count as busy, and the target then moves into the
  // dedicated subdirectory.
  fs::create_directories(base_ / "busy");
  std::ofstream(base_ / "busy" / "note.txt") << "x";
  const auto busy = std::get<ContentWorkspaceInspection>(inspect(base_ / "busy"));
  EXPECT_EQ(busy.resolved_target_path, (base_ / "busy" / kDedicatedWorkspaceDirectory).string());
  EXPECT_TRUE(busy.created_dedicated_subdirectory);
  // With a file in the dedicated subdirectory as well, the selection is refused; there is no
  // second fallback further down.
  fs::create_directories(base_ / "busy" / kDedicatedWorkspaceDirectory);
  std::ofstream(base_ / "busy" / kDedicatedWorkspaceDirectory / "other") << "y";
  EXPECT_EQ(refusal_of(inspect(base_ / "busy")), "目标专属工作空间目录不是空目录");

  // Neither `new` nor `work` exists yet. The path is accepted as given, and the inspection leaves
  // its parent on disk.
  const auto missing = std::get<ContentWorkspaceInspection>(inspect(base_ / "new" / "work"));
  EXPECT_EQ(missing.resolved_target_path, (base_ / "new" / "work").string());
  EXPECT_TRUE(fs::exists(base_ / "new"));

  // Lying below the install directory is reported through a flag and a warning and does not refuse
  // the folder.
  const auto below_install = std::get<ContentWorkspaceInspection>(inspect(base_ / "install" / "ws"));
  EXPECT_TRUE(below_install.inside_install_directory);
  EXPECT_EQ(below_install.warning, kInstallLocationWarning);
}

TEST_F(WorkspaceTarget, RefusedPlaces) {
  fs::create_directories(base_ / "tmpdir" / "ws");
  fs::create_directories(base_ / "real");
  fs::create_directory_symlink(base_ / "real", base_ / "link");
  // The link case puts the symlink above the last component, so a check of the final name alone
  // would miss it. The last two rows cover the current directory itself and a folder inside it.
  const std::pair<fs::path, const char*> cases[] = {
      {"", "内容工作空间目录不能为空"},
      {"/", "不能将磁盘根目录作为内容工作空间"},
      {"/usr/x", "不能将系统目录作为内容工作空间"},
      {"/proc/x", "不能将系统目录作为内容工作空间"},
      {"/etc", "不能将系统目录作为内容工作空间"},
      {"/tmp/ws", "不能将临时目录作为内容工作空间"},
      {"/var/tmp/ws", "不能将临时目录作为内容工作空间"},
      {"/dev/shm/ws", "不能将系统目录作为内容工作空间"},
      {base_ / "link" / "ws", "内容工作空间路径不能包含符号链接、挂载点或 Reparse Point"},
      {base_ / "current", "新的内容工作空间与当前目录相同"},
      {base_ / "current" / "inner", "新的内容工作空间不能与当前目录形成父子嵌套"},
  };
  for (const auto& [path, message] : cases) EXPECT_EQ(refusal_of(inspect(path)), message) << path;

  // A workspace that holds the current one.
  std::ofstream(base_ / "workspace-manifest.json") << "{}";
  // The manifest marks base_ as a workspace, and `current` lies inside it, so nesting is refused
  // from the outer side too. The file is removed again before the later steps.
  EXPECT_EQ(refusal_of(inspect(base_)), "新的内容工作空间不能与当前目录形成父子嵌套");
  fs::remove(base_ / "workspace-manifest.json");

  // TMPDIR is read on every call.
  ::setenv("TMPDIR", (base_ / "tmpdir").c_str(), 1);
  // `tmpdir` lies outside the usual temporary directories, so only the variable can cause this
  // refusal; the same path is accepted once it is unset.
  EXPECT_EQ(refusal_of(inspect(base_ / "tmpdir" / "ws")), "不能将临时目录作为内容工作空间");
  ::unsetenv("TMPDIR");
  EXPECT_EQ(refusal_of(inspect(base_ / "tmpdir" / "ws")), "");

  // From here one fact is changed at a time and put back before the next, so that each refusal has
  // a single cause.
  volume_.removable = true;
  EXPECT_EQ(refusal_of(inspect(base_ / "real")), "内容工作空间只支持本地固定磁盘");
  volume_.removable = false;
  volume_.type = 0x6969;
  EXPECT_EQ(refusal_of(inspect(base_ / "real")), "内容工作空间不支持网络共享或 UNC 目录");
  volume_.type = 0x01021994;
  EXPECT_EQ(refusal_of(inspect(base_ / "real")), "内容工作空间只支持本地固定磁盘");
  volume_.type = 0xEF53;
  volume_.free_bytes.reset();
  // An unknown amount of free space is a refusal of its own.
  EXPECT_EQ(refusal_of(inspect(base_ / "real")), "无法读取目标磁盘可用空间");
  std::ofstream(base_ / "file") << "f";
  volume_.free_bytes = 1;
  // Free space is readable again here, so the refusal comes from the path being a regular file.
  EXPECT_EQ(refusal_of(inspect(base_ / "file")), "选择的内容工作空间路径不是目录");
}

}  // namespace
}  // namespace vuru::platform
