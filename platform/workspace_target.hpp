#pragma once
// Checks on a folder the user picked to hold the content workspace: which directory would become
// the workspace (the folder, or "Vexlin Vuru Workspace" inside a non-empty one), and whether that
// place is fit: not a system, temporary or volatile folder, no symbolic link on the way, a local
// non-removable file system, writable, with its free space measured. Apart from a short-lived
// probe file (and the missing folders up to the one that holds it) nothing is changed.
//
// Paths compare as bytes, component by component (this file system is case-sensitive). The
// operation is synchronous, keeps no state and reads TMPDIR each time.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace vuru::platform {

inline constexpr const char* kDedicatedWorkspaceDirectory = "Vexlin Vuru Workspace";
inline constexpr const char* kInstallLocationWarning = "该目录位于应用安装位置。覆盖更新和卸载时需要保留专属内容工作空间。";

// A refusal: a check's own text, or a failing file-system call.
struct WorkspaceTargetError {
  std::string check_message;  // empty for an I/O failure
  std::error_code io_error;
  std::string io_message;
  bool is_check() const noexcept { return !check_message.empty(); }
  // "内容工作空间目录检查失败：…" or "Linux 本地 I/O 失败：…".
  std::string display() const;
};

struct ContentWorkspaceInspection {
  std::string selected_path;
  std::string resolved_target_path;
  bool existing_workspace = false;
  bool created_dedicated_subdirectory = false;
  bool inside_install_directory = false;
  std::uint64_t available_bytes = 0;
  std::optional<std::string> warning;
};

// What the checks ask of the volume holding a path; tests replace it.
class VolumeFacts {
 public:
  virtual ~VolumeFacts() = default;
  // The statfs(2) f_type of the file system holding `path`.
  virtual std::optional<long> filesystem_type(const std::filesystem::path& path) const;
  // Whether the block device holding `path` is removable (sysfs "removable" of the device or its
  // parent); false when the file system has no block device.
  virtual bool is_removable(const std::filesystem::path& path) const;
  // f_bavail × f_frsize of statvfs(3), or nothing when the query fails.
  virtual std::optional<std::uint64_t> available_bytes(const std::filesystem::path& path) const;
};

// The canonical path of the longest existing ancestor joined with the names that do not exist yet.
std::variant<std::filesystem::path, WorkspaceTargetError> resolve_workspace_path(const std::filesystem::path& path);

// The write probe is ".vexlin-workspace-probe-<probe_id>.tmp"; the caller gives a fresh id (a new
// version-7 UUID's text).
std::variant<ContentWorkspaceInspection, WorkspaceTargetError> validate_content_workspace_target(
    const std::filesystem::path& selected, const std::filesystem::path& current_root,
    const std::filesystem::path& install_directory, std::string_view probe_id, const VolumeFacts& volume = VolumeFacts{});

}  // namespace vuru::platform
