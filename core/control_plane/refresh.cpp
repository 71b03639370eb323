/*
 * Fetches the project tree, stores it and hands back a copy, and wraps that same refresh for use
 * after a write, where an error becomes a reported status instead of a failed result.
 */
#include "core/control_plane/refresh.hpp"

#include <utility>

#include "core/log/log.hpp"

namespace vuru::core::control_plane {

boost::asio::awaitable<CoreResult<project_tree::ProjectTree>> refresh_project_tree(ProjectTreeHandles handles) {
  auto fetched = co_await handles.fetch();
  if (!fetched) co_return std::move(fetched).error();
  auto stored = project_tree::store_fetched_tree(*handles.cache, std::move(fetched).value());
  if (!stored) co_return std::move(stored).error();
  co_return (*stored)->tree();
}

boost::asio::awaitable<ProjectTreeSync> refresh_tree_after_write(ProjectTreeHandles handles) {
  auto refreshed = co_await refresh_project_tree(std::move(handles));
  if (refreshed)
    co_return ProjectTreeSync{ProjectTreeSyncStatus::synchronized, std::move(refreshed).value(), std::nullopt};
  // The error is rendered once, so the log entry and the message handed to the caller carry the
  // same text.
  const std::string text = refreshed.error().display();
  log::warn(log::kCoreTarget, "Server写操作成功，但刷新本地项目树失败", {{"error", text}});
  co_return ProjectTreeSync{ProjectTreeSyncStatus::failed, std::nullopt, std::string(kRefreshFailedPrefix) + text};
}

}  // namespace vuru::core::control_plane
