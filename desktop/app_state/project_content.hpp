#pragma once
// What the project commands do on this device after the service accepted a change: prepare a new
// project's content directory, reconcile the directories with a fetched tree, drop a deleted
// project's cached documents and directory, and evict a stopped project's portal snapshots. The
// content workspace and document subsystems provide the implementation; until they are part of
// the build, AppState holds the idle one below, which has nothing to prepare, remove or evict.
//
// The follow-up functions at the end run those operations for the commands and turn their
// failures into warning notifications; they never fail the command. A slug from the service
// names a folder only in its directory form (content_workspace::directory_slug), which holds
// nothing but lower-case ASCII letters, digits and "-".

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/uuid.hpp"
#include "core/error/core_error.hpp"
#include "core/project_tree/records.hpp"

namespace vuru::desktop {

class AppState;

// A project as the workspace names its folder: `slug` is the directory form of its slug.
struct ProjectDirectoryEntry {
  core::Uuid project_id;
  std::string slug;
};

// What became of a deleted project's directory; both false when there was none.
struct ProjectDirectoryRemoval {
  bool removed = false;
  bool pending = false;  // could not be removed now; left as a pending clean-up entry
};

class ProjectContentControl {
 public:
  virtual ~ProjectContentControl() = default;
  // Creates or binds the project's directory in the account's workspace.
  virtual boost::asio::awaitable<core::CoreResult<void>> ensure_project_directory(core::Uuid account_id,
                                                                                  ProjectDirectoryEntry project) = 0;
  // Evicts the project's cached documents, then removes its directory.
  virtual boost::asio::awaitable<core::CoreResult<ProjectDirectoryRemoval>> purge_deleted_project(
      core::Uuid account_id, core::Uuid project_id) = 0;
  // Drops every cached portal snapshot of the project for the account.
  virtual void evict_project_cache(core::Uuid account_id, core::Uuid project_id) = 0;
};

class IdleProjectContent final : public ProjectContentControl {
 public:
  boost::asio::awaitable<core::CoreResult<void>> ensure_project_directory(core::Uuid account_id,
                                                                          ProjectDirectoryEntry project) override;
  boost::asio::awaitable<core::CoreResult<ProjectDirectoryRemoval>> purge_deleted_project(
      core::Uuid account_id, core::Uuid project_id) override;
  void evict_project_cache(core::Uuid account_id, core::Uuid project_id) override;
};

// Installs `control` as the project content of `state` (replacing an earlier one); it stays
// installed while the state lives.
void install_project_content(const std::shared_ptr<AppState>& state, std::shared_ptr<ProjectContentControl> control);
// The installed project content of `state`, else the idle one.
std::shared_ptr<ProjectContentControl> project_content(const AppState& state);

inline constexpr std::string_view kDirectoryPrepareFailedCode = "PROJECT_CONTENT_DIRECTORY_PREPARE_FAILED";
inline constexpr std::string_view kDirectoryPrepareFailedPrefix = "项目已创建，但本机文档目录暂未准备完成：";
inline constexpr std::string_view kCleanupPendingCode = "PROJECT_LOCAL_DOCUMENT_CLEANUP_PENDING";
inline constexpr std::string_view kCleanupPendingMessage = "项目已删除，本机残留文档将在目录可用时继续清理";
inline constexpr std::string_view kCleanupFailedCode = "PROJECT_LOCAL_DOCUMENT_CLEANUP_FAILED";
inline constexpr std::string_view kCleanupFailedPrefix = "项目已删除，但本机文档清理暂未完成：";
inline constexpr std::string_view kReconcileFailedCode = "CONTENT_WORKSPACE_RECONCILE_FAILED";
inline constexpr std::string_view kReconcileFailedPrefix = "项目配置已同步，但本机内容目录暂未完整准备：";

// After project_create: the signed-in user's directory of the created project; nothing without a
// session. A failed preparation gives the PROJECT_CONTENT_DIRECTORY_PREPARE_FAILED warning.
boost::asio::awaitable<void> prepare_created_project(const AppState& state, const core::project_tree::Project& project);

// After project_delete, for the user id read before the write: a pending removal gives the
// PROJECT_LOCAL_DOCUMENT_CLEANUP_PENDING warning, a failure PROJECT_LOCAL_DOCUMENT_CLEANUP_FAILED.
boost::asio::awaitable<void> purge_deleted_project(const AppState& state, core::Uuid account_id,
                                                   core::Uuid project_id);

// After each tree load: every project's directory for the account, each project on its own. The
// projects whose directories could not be prepared are skipped and named, with their errors, in
// one CONTENT_WORKSPACE_RECONCILE_FAILED warning; the others still get theirs.
boost::asio::awaitable<void> reconcile_content_workspace(const AppState& state, core::Uuid account_id,
                                                         const core::project_tree::ProjectTree& tree);

}  // namespace vuru::desktop
