#pragma once
// Names and places of the content workspace tree, the file primitives it is read and written
// with, and its four files.
//
//   <app data>/content-workspace[-{E}].json        pointer file
//   <app data>/workspace[-{E}]/                    default root W
//   W/workspace-manifest.json
//   W/u-<b36 account>/account-manifest.json, docs/, exports/, ai/, .trash/
//   W/u-<b36 account>/docs/p<b36 project>-<slug>/  project directory (project-manifest.json,
//                                                  versions/, portal/, document files)
//
// Paths compare as bytes (this file system is case-sensitive). All operations are synchronous,
// keep no state and take no lock; errors are CoreError values (ContentWorkspace, Io or Json).
// Writes and removals below a root go through core/content_workspace/rooted_files.hpp, which
// never follows a link below the root.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/common/uuid.hpp"
#include "core/content_workspace/records.hpp"
#include "core/error/core_error.hpp"

namespace vuru::core::content_workspace {

inline constexpr std::string_view kProductionEnvironment = "production";
inline constexpr std::string_view kWorkspaceManifestName = "workspace-manifest.json";
inline constexpr std::string_view kAccountManifestName = "account-manifest.json";
inline constexpr std::string_view kProjectManifestName = "project-manifest.json";
inline constexpr std::string_view kTrashName = ".trash";

CoreError workspace_error(std::string_view code, std::string_view message);
// CONTENT_WORKSPACE_SPECIAL_FILE_REJECTED naming `path`: an entry that is neither a folder nor a
// regular file (FIFO, socket, device), which is never opened, read or copied.
CoreError special_file_rejected(const std::filesystem::path& path);

// --- Names ---
std::string sanitize_environment_id(std::string_view environment_id);
std::string directory_slug(std::string_view slug);
std::string base36_id(const Uuid& id);
std::string account_directory_name(const Uuid& account_id);           // "u-<b36>"
std::string project_directory_name(const Uuid& project_id, std::string_view directory_slug);  // "p<b36>-<slug>"
std::string unbound_project_directory_name(const Uuid& project_id);   // "p<b36>"

// The folder of settings.json (LOCALAPPDATA, else XDG_DATA_HOME, else ~/.local/share, then
// Vexlin/Vuru); CONTENT_WORKSPACE_APP_DATA_UNAVAILABLE without one.
CoreResult<std::filesystem::path> app_data_root();
std::filesystem::path pointer_file_path(const std::filesystem::path& app_data, std::string_view environment_id);
std::filesystem::path default_workspace_path(const std::filesystem::path& app_data, std::string_view environment_id);

// --- Path texts ---
// Plain-name components joined by "/"; CONTENT_WORKSPACE_PATH_INVALID for any other component
// ("..", ".", a root, a control character).
CoreResult<std::string> relative_path_text(const std::filesystem::path& relative);
// A manifest's relative path read back below the account directory `account_dir`: plain names
// only ("/" and "\" both separate; no ":" and no control character), never outside it.
CoreResult<std::filesystem::path> resolve_binding_path(const std::filesystem::path& account_dir, std::string_view text);
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);
std::string display_path(const std::filesystem::path& path);
// Joined to the current directory when relative; CONTENT_WORKSPACE_TARGET_INVALID when empty.
CoreResult<std::filesystem::path> absolute_target_path(const std::filesystem::path& path);

// --- File primitives ---
// The IoError "<what> <path>：<the system's reason>" of a file operation that failed with `ec`.
CoreError file_io_error(const std::error_code& ec, std::string_view what, const std::filesystem::path& path);
// The IoError "<what> <path>：系统随机源不可用" of a name that could not be drawn.
CoreError random_source_error(std::string_view what, const std::filesystem::path& path);
// The metadata of `path` (following links) can be read.
bool can_stat(const std::filesystem::path& path);
// Creates `dir` with any missing parents, each 0700: a folder not below a workspace root (a root
// itself, the app-data folder, the parent of a move's target).
CoreResult<void> create_private_dirs(const std::filesystem::path& dir);

// Durable replacement of `target` below `root` (write_file_below); "内容工作空间文件缺少父目录"
// without a parent.
CoreResult<void> write_file_atomically(const std::filesystem::path& root, const std::filesystem::path& target,
                                       std::string_view bytes);

struct FileEntry {
  std::string relative_path;
  std::filesystem::path full_path;
};
// Appends the files below `dir` (at or below `root`), depth first; a link anywhere fails with
// CONTENT_WORKSPACE_REPARSE_POINT_REJECTED, any other entry that is not a regular file (FIFO,
// socket, device) with CONTENT_WORKSPACE_SPECIAL_FILE_REJECTED. Links are never followed.
CoreResult<void> collect_files(const std::filesystem::path& root, const std::filesystem::path& dir,
                               std::vector<FileEntry>& out);
CoreResult<void> copy_tree(const std::filesystem::path& source, const std::filesystem::path& target);

struct ContentFingerprint {
  std::string hash;
  std::uint64_t file_count = 0;
  std::uint64_t total_bytes = 0;
  friend bool operator==(const ContentFingerprint&, const ContentFingerprint&) = default;
};
CoreResult<ContentFingerprint> fingerprint_directory(const std::filesystem::path& dir);
// Copies and verifies by fingerprint; the target must not exist and is removed on failure.
CoreResult<void> copy_project_content(const std::filesystem::path& source, const std::filesystem::path& target);

// Told, on the writing thread, that a record write set aside the entry standing at `entry` (a
// folder or other entry that is no regular file) to `aside`, and went on.
using SetAsideNote = std::function<void(const std::filesystem::path& entry, const std::filesystem::path& aside)>;

// --- The four files ---
// A record file of the program's own that has another kind of entry in its place is set aside
// when written (write_record_file_below; `note` told).
// The pointer lies in the app-data folder; the manifests are written below the workspace root
// `root` (the workspace manifest in it).
CoreResult<std::optional<WorkspacePointer>> read_pointer(const std::filesystem::path& path);
CoreResult<void> write_pointer(const std::filesystem::path& path, const WorkspacePointer& pointer,
                               const SetAsideNote& note = {});
// Writes the pointer naming `root` as the current root of workspace `workspace_id`, stamped now.
CoreResult<void> write_pointer_to(const std::filesystem::path& path, const std::filesystem::path& root,
                                  const Uuid& workspace_id, const std::string& environment_id,
                                  std::optional<PendingMigration> pending_migration = std::nullopt,
                                  const SetAsideNote& note = {});
CoreResult<WorkspaceManifest> read_workspace_manifest(const std::filesystem::path& path);
CoreResult<void> write_workspace_manifest(const std::filesystem::path& root, const WorkspaceManifest& manifest,
                                          const SetAsideNote& note = {});
CoreResult<AccountManifest> read_account_manifest(const std::filesystem::path& path);
CoreResult<AccountManifest> read_account_manifest_checked(const std::filesystem::path& path, const Uuid& account_id);
CoreResult<void> write_account_manifest(const std::filesystem::path& root, const std::filesystem::path& path,
                                        const AccountManifest& manifest);
CoreResult<ProjectManifest> read_project_manifest(const std::filesystem::path& path);
CoreResult<void> write_project_manifest(const std::filesystem::path& root, const std::filesystem::path& path,
                                        const ProjectManifest& manifest);

}  // namespace vuru::core::content_workspace
