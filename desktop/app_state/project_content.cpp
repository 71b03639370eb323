#include "desktop/app_state/project_content.hpp"

#include <mutex>
#include <utility>

#include "core/api_document/service.hpp"
#include "core/content_workspace/workspace.hpp"
#include "core/control_plane/validation.hpp"
#include "desktop/app_state/app_state.hpp"

namespace vuru::desktop {
namespace {

constexpr std::string_view kServiceSlugLabel = "项目Slug";

std::string prefixed_error(std::string_view prefix, const core::CoreError& error) {
  return std::string(prefix) + error.display();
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

  boost::asio::awaitable<core::CoreResult<void>> ensure_project_directories(
      core::Uuid account_id, std::vector<ProjectDirectoryEntry> projects) override {
    std::vector<core::content_workspace::ProjectRef> refs;
    refs.reserve(projects.size());
    for (auto& project : projects) refs.push_back({project.project_id, std::move(project.slug)});
    co_return workspace_->ensure_project_directories(account_id, refs);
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

// Implementations installed in place of the state's own (tests), one per live application state.
struct InstalledContent {
  std::weak_ptr<const AppState> state;
  std::shared_ptr<ProjectContentControl> control;
};

std::mutex& installed_content_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<InstalledContent>& installed_content() {
  static std::vector<InstalledContent> entries;
  return entries;
}

}  // namespace

// Nothing of the workspace exists in this build, so there is no directory to prepare or remove.
boost::asio::awaitable<core::CoreResult<void>> IdleProjectContent::ensure_project_directory(core::Uuid,
                                                                                            ProjectDirectoryEntry) {
  co_return core::CoreResult<void>{};
}

boost::asio::awaitable<core::CoreResult<void>> IdleProjectContent::ensure_project_directories(
    core::Uuid, std::vector<ProjectDirectoryEntry>) {
  co_return core::CoreResult<void>{};
}

boost::asio::awaitable<core::CoreResult<ProjectDirectoryRemoval>> IdleProjectContent::purge_deleted_project(core::Uuid,
                                                                                                            core::Uuid) {
  co_return ProjectDirectoryRemoval{};
}

void IdleProjectContent::evict_project_cache(core::Uuid, core::Uuid) {}

void install_project_content(const std::shared_ptr<AppState>& state, std::shared_ptr<ProjectContentControl> control) {
  std::lock_guard lock{installed_content_mutex()};
  auto& entries = installed_content();
  std::erase_if(entries, [&state](const InstalledContent& entry) {
    const auto held = entry.state.lock();
    return !held || held == state;
  });
  entries.push_back({state, std::move(control)});
}

std::shared_ptr<ProjectContentControl> project_content(const AppState& state) {
  {
    std::lock_guard lock{installed_content_mutex()};
    for (const auto& entry : installed_content()) {
      if (entry.state.lock().get() == &state) return entry.control;
    }
  }
  if (state.content_workspace()) {
    return std::make_shared<WorkspaceProjectContent>(state.content_workspace(), state.document_service());
  }
  static const auto idle = std::make_shared<IdleProjectContent>();
  return idle;
}

boost::asio::awaitable<void> prepare_created_project(const AppState& state, const core::project_tree::Project& project) {
  const auto session = state.auth_manager()->session_snapshot();
  if (!session) co_return;
  if (auto slug = core::control_plane::validate_slug(kServiceSlugLabel, project.slug); !slug) {
    state.publish_warning(kDirectoryPrepareFailedCode, prefixed_error(kDirectoryPrepareFailedPrefix, slug.error()));
    co_return;
  }
  // Named before the await: g++ 12 mishandles braced temporaries passed by value inside co_await.
  ProjectDirectoryEntry entry{project.id, project.slug};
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
  std::vector<ProjectDirectoryEntry> projects;
  projects.reserve(tree.projects.size());
  for (const auto& project : tree.projects) {
    if (auto slug = core::control_plane::validate_slug(kServiceSlugLabel, project.slug); !slug) {
      state.publish_warning(kReconcileFailedCode, prefixed_error(kReconcileFailedPrefix, slug.error()));
      co_return;
    }
    projects.push_back({project.id, project.slug});
  }
  auto ensured = co_await project_content(state)->ensure_project_directories(account_id, std::move(projects));
  if (!ensured) state.publish_warning(kReconcileFailedCode, prefixed_error(kReconcileFailedPrefix, ensured.error()));
}

}  // namespace vuru::desktop
