#pragma once
// The content-workspace shell commands and the helpers the workspace and document commands
// share: checking a folder the user picked, the program's installation directory, opening a
// workspace directory in the file manager, and the preflight of a move.
//
// content_workspace_get and content_workspace_open_root run inline on the GTK thread;
// content_workspace_preflight measures the whole workspace and so runs as a task whose walk is
// done on the blocking pool.

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <filesystem>
#include <string>
#include <vector>
#include <string_view>
#include <tuple>

#include "core/common/result.hpp"
#include "core/api_document/service.hpp"
#include "core/content_workspace/workspace.hpp"
#include "core/error/command_error.hpp"
#include "core/json/json.hpp"
#include "core/project_tree/records.hpp"
#include "desktop/commands/document_command_frame.hpp"
#include "desktop/commands/document_context.hpp"
#include "desktop/ipc/invocation.hpp"
#include "platform/workspace_target.hpp"

namespace vuru::desktop::commands {

struct ContentWorkspacePreflight {
  platform::ContentWorkspaceInspection inspection;
  core::content_workspace::ContentWorkspaceSize source;
  std::uint64_t required_available_bytes = 0;

  // {"inspection": {...}, "source": {"file_count", "total_bytes"}, "required_available_bytes"}.
  boost::json::object to_json() const;
};

// Where a project's documents lie, for content_workspace_project_get and _open_project.
struct ProjectDirectory {
  core::Uuid project_id;
  std::string relative_path;  // below the root, "/"-separated
  std::string display_path;
  bool exists = false;
  std::filesystem::path directory;

  // {"project_id", "relative_path", "display_path", "exists"}.
  boost::json::object to_json() const;
};

namespace content_workspace_commands {

inline constexpr std::size_t kMaxSelectedPathCharacters = 1024;
inline constexpr std::uint64_t kMinimumMigrationMargin = 67108864;

// The inspection of a chosen folder as the front end reads it: its seven members, in order.
boost::json::object inspection_json(const platform::ContentWorkspaceInspection& inspection);
// The trimmed text as a path; CONTENT_WORKSPACE_PATH_INVALID (VALIDATION) when it is empty, holds
// U+0000 or has more than 1024 characters. Touches nothing on disk.
core::Result<std::filesystem::path, core::CommandError> validate_selected_path(std::string_view selected);
// The directory of the running program (the parent of /proc/self/exe).
core::Result<std::filesystem::path, core::CommandError> installation_directory();
// CONTENT_WORKSPACE_PATH_REJECTED with the check's display text.
core::CommandError path_rejected_error(const platform::WorkspaceTargetError& error);
// platform::validate_content_workspace_target with a fresh probe id; a rejection as
// path_rejected_error, a failed draw as CONTENT_WORKSPACE_PREFLIGHT_FAILED.
core::Result<platform::ContentWorkspaceInspection, core::CommandError> inspect_target(
    const std::filesystem::path& selected, const std::filesystem::path& root, const std::filesystem::path& install,
    const platform::VolumeFacts& volume);
// The display form of a path.
std::string display_path(const std::filesystem::path& path);
// Opens an existing directory in the file manager.
core::Result<void, core::CommandError> open_directory(Shell& shell, const std::filesystem::path& directory);
// Checks the workspace, then opens its root.
core::Result<void, core::CommandError> open_root(Shell& shell,
                                                 const core::content_workspace::ContentWorkspace& workspace);
// Free space a move of `total_bytes` needs: the bytes plus a tenth of them, at least 64 MiB,
// saturating.
std::uint64_t required_migration_bytes(std::uint64_t total_bytes);
// The preflight of a move into the picked folder. Blocking: it walks the whole workspace.
core::Result<ContentWorkspacePreflight, core::CommandError> preflight(
    const core::content_workspace::ContentWorkspace& workspace, const ContentWorkspacePathRequest& request,
    const platform::VolumeFacts& volume);

// Binds (when needed) and locates the directory of a project of the cached tree for the
// signed-in account.
boost::asio::awaitable<core::Result<ProjectDirectory, core::CommandError>> resolve_project_directory(
    const DocumentContext& context, std::string project_id_text);
// Starts the agent again when it ran before a move or attach; a failure is a warning
// AGENT_RESTART_AFTER_WORKSPACE_OPERATION_FAILED, never passed on.
boost::asio::awaitable<void> restart_agent_after_operation(const DocumentContext& context, bool was_running);

}  // namespace content_workspace_commands

namespace document_commands {

// The cached tree's projects; PROJECT_TREE_UNAVAILABLE (API_DOCUMENT, retryable) without one.
boost::asio::awaitable<core::Result<std::vector<core::project_tree::Project>, core::CommandError>>
project_tree_for_command(const DocumentContext& context);
// Stops the agent (also when it is not running) and clears the document caches; whether it was
// running or starting before.
boost::asio::awaitable<core::Result<bool, core::CommandError>> suspend_agent_for_cleanup(const DocumentContext& context);
// The restart after a local document clean-up; a failure is a warning
// AGENT_RESTART_AFTER_DOCUMENT_CLEANUP_FAILED, never passed on.
boost::asio::awaitable<void> restart_agent_after_cleanup(const DocumentContext& context, bool was_running);

}  // namespace document_commands

void content_workspace_get(const DocumentContext& context, ipc::Invocation& invocation);
void content_workspace_open_root(const DocumentContext& context, Shell& shell,
                                 ipc::Invocation& invocation);
boost::asio::awaitable<void> content_workspace_preflight(const DocumentContext& context, ipc::Invocation invocation);

}  // namespace vuru::desktop::commands
