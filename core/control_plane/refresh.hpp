#pragma once
// Fetching the project tree again and storing it in the shared cache: on request, and after every
// successful control-plane write.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <boost/asio/awaitable.hpp>

#include "core/control_plane/access_records.hpp"
#include "core/error/core_error.hpp"
#include "core/json/json.hpp"
#include "core/project_tree/cache.hpp"
#include "core/project_tree/records.hpp"

namespace vuru::core::control_plane {

// Fetches the account's tree (GET api/v1/project-tree with the session's access token, one token
// refresh and retry when the service rejects it); the session service supplies it.
using ProjectTreeFetch = std::function<boost::asio::awaitable<CoreResult<project_tree::ProjectTree>>()>;

// What a refresh needs of the agent runtime; both are shared and stay valid for the whole call.
struct ProjectTreeHandles {
  ProjectTreeFetch fetch;
  std::shared_ptr<project_tree::ProjectTreeCache> cache;
};

// Fetches and stores the tree; returns a deep copy of what the cache holds afterwards (the fetched
// tree, or a newer one that was already there). A fetch or store failure is returned unchanged and
// leaves the cache as it was. Runs on the caller's executor; holds no lock across the fetch.
boost::asio::awaitable<CoreResult<project_tree::ProjectTree>> refresh_project_tree(ProjectTreeHandles handles);

// The project_tree_sync report of a control-plane change result.
struct ProjectTreeSync {
  ProjectTreeSyncStatus status = ProjectTreeSyncStatus::synchronized;
  std::optional<project_tree::ProjectTree> project_tree;  // the refreshed tree, when synchronized
  std::optional<std::string> message;                     // the refresh error, when failed

  static constexpr std::string_view json_name = "ProjectTreeSync";
  static constexpr auto json_fields =
      json::fields(json::field("status", &ProjectTreeSync::status),
                   json::field("project_tree", &ProjectTreeSync::project_tree),
                   json::field("message", &ProjectTreeSync::message));
};

inline constexpr std::string_view kRefreshFailedPrefix = "操作已经成功，但刷新本地项目树失败：";

// After a successful write: refreshes the tree and reports "synchronized" with it, or logs the
// failure and reports "failed" with kRefreshFailedPrefix and the error's display text. Never
// fails itself.
boost::asio::awaitable<ProjectTreeSync> refresh_tree_after_write(ProjectTreeHandles handles);

}  // namespace vuru::core::control_plane
