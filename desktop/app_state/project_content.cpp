#include "desktop/app_state/project_content.hpp"

#include <utility>

#include "core/api_document/service.hpp"
#include "core/content_workspace/layout.hpp"
#include "core/content_workspace/workspace.hpp"
#include "desktop/app_state/app_state.hpp"

namespace vuru::desktop {
namespace {

std::string prefixed_error(std::string_view prefix, const core::CoreError& error) {
  return std::string(prefix) + error.display();
}

// The project as its folder is named: the slug in its directory form (lower-case ASCII letters,
// digits and "-", never empty), whatever the service sent.
ProjectDirectoryEntry directory_entry(const core::project_tree::Project& project) {
  return ProjectDirectoryEntry{project.id, core::content_workspace::directory_slug(project.slug)};
}

// Names a project in a warning: its name and the slug the service gave.
std::string project_label(const core::project_tree::Project& project) {
  return "项目 " + project.name + "（" + project.slug + "）";
}

// Project directories in the state's content workspace; cached documents in its document service.
class WorkspaceProjectContent final : public ProjectContentControl {
 public:
  WorkspaceProjectContent(std::shared_ptr<core::content_workspace::ContentWorkspace> workspace,
                          std::shared_ptr<core::api_document::ApiDocumentService> documents)
      : workspace_{std::move(workspace)}, documents_{std::move(documents)} {}

  boost::asio::awaitable<core::CoreResult<void>> ensure_project_directory(core::Uuid account_id,
                                                                          ProjectDirectoryEntry project) override {
    auto ensured = workspace_->ensure_project_directory(account_id, project.project_id, project.slug);
    if (!ensured) co_return std::move(ensured).error();
    co_return core::CoreResult<void>{};
  }

  boost::asio::awaitable<core::CoreResult<ProjectDirectoryRemoval>> purge_deleted_project(
      core::Uuid account_id, core::Uuid project_id) override {
    evict_project_cache(account_id, project_id);
    auto removed = workspace_->remove_project_directory(account_id, project_id);
    if (!removed) co_return std::move(removed).error();
    co_return ProjectDirectoryRemoval{removed->removed, removed->cleanup_pending};
  }

  void evict_project_cache(core::Uuid account_id, core::Uuid project_id) override {
    if (documents_) documents_->evict_project_cache(account_id, project_id);
  }

 private:
  std::shared_ptr<core::content_workspace::ContentWorkspace> workspace_;
  std::shared_ptr<core::api_document::ApiDocumentService> documents_;
};

}  // namespace

// Nothing of the workspace exists in this build, so there is no directory to prepare or remove.
boost::asio::awaitable<core::CoreResult<void>> IdleProjectContent::ensure_project_directory(core::Uuid,
                                                                                            ProjectDirectoryEntry) {
  co_return core::CoreResult<void>{};
}

boost::asio::awaitable<core::CoreResult<ProjectDirectoryRemoval>> IdleProjectContent::purge_deleted_project(core::Uuid,
                                                                                                            core::Uuid) {
  co_return ProjectDirectoryRemoval{};
}

void IdleProjectContent::evict_project_cache(core::Uuid, core::Uuid) {}

void install_project_content(const std::shared_ptr<AppState>& state, std::shared_ptr<ProjectContentControl> control) {
  state->services()->project_content->set(std::move(control));
}

std::shared_ptr<ProjectContentControl> project_content(const AppState& state) {
  if (auto installed = state.services()->project_content->get()) return installed;
  if (state.services()->content_workspace) {
    return std::make_shared<WorkspaceProjectContent>(state.services()->content_workspace, state.services()->document_service);
  }
  static const auto idle = std::make_shared<IdleProjectContent>();
  return idle;
}

boost::asio::awaitable<void> prepare_created_project(const AppState& state, const core::project_tree::Project& project) {
  const auto session = state.services()->auth_manager->session_snapshot();
  if (!session) co_return;
  // Named before the await: g++ 12 mishandles braced temporaries passed by value inside co_await.
  ProjectDirectoryEntry entry = directory_entry(project);
  auto prepared = co_await project_content(state)->ensure_project_directory(session->user.id, std::move(entry));
  if (!prepared) state.publish_warning(kDirectoryPrepareFailedCode, prefixed_error(kDirectoryPrepareFailedPrefix, prepared.error()));
}

boost::asio::awaitable<void> purge_deleted_project(const AppState& state, core::Uuid account_id, core::Uuid project_id) {
  auto purged = co_await project_content(state)->purge_deleted_project(account_id, project_id);
  if (!purged) {
    state.publish_warning(kCleanupFailedCode, prefixed_error(kCleanupFailedPrefix, purged.error()));
  } else if (purged->pending) {
    state.publish_warning(kCleanupPendingCode, std::string(kCleanupPendingMessage));
  }
}

boost::asio::awaitable<void> reconcile_content_workspace(const AppState& state, core::Uuid account_id,
                                                         const core::project_tree::ProjectTree& tree) {
  // Each project on its own: one that cannot have its folders is named in the warning and the
  // others still get theirs.
  std::string skipped;
  const auto content = project_content(state);
  for (const auto& project : tree.projects) {
    ProjectDirectoryEntry entry = directory_entry(project);
    auto ensured = co_await content->ensure_project_directory(account_id, std::move(entry));
    if (ensured) continue;
    if (!skipped.empty()) skipped += "；";
    skipped += project_label(project) + "：" + ensured.error().display();
  }
  if (!skipped.empty()) state.publish_warning(kReconcileFailedCode, std::string(kReconcileFailedPrefix) + skipped);
}

}  // namespace vuru::desktop
