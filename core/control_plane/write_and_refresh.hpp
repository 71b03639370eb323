#pragma once
// The shape every project-tree write shares: one authorised REST call (one token refresh and repeat
// after a rejected token), then the tree refresh with the value the service returned. Private to
// core/control_plane.

#include <optional>
#include <utility>

#include "core/control_plane/operations.hpp"
#include "core/control_plane/refresh.hpp"

namespace vuru::core::control_plane::detail {

// The authorised call of `attempt` (one refresh and repeat after a rejected token), then the tree
// refresh with the value the service returned.
template <class T, class Attempt>
boost::asio::awaitable<CoreResult<ProjectTreeSyncedResult<T>>> write_and_refresh(const ControlPlaneHandles& handles,
                                                                                  Attempt attempt) {
  auto written = co_await handles.auth->authorized(std::move(attempt));
  if (!written) co_return std::move(written).error();
  std::optional<T> value = std::move(written).value();
  ProjectTreeHandles tree = handles.tree;
  auto synced = co_await refresh_tree_after_write(std::move(tree), std::move(value));
  co_return synced;
}

template <class Attempt>
boost::asio::awaitable<CoreResult<ProjectTreeSyncedResult<Deleted>>> delete_and_refresh(const ControlPlaneHandles& handles,
                                                                                        Attempt attempt) {
  auto deleted = co_await handles.auth->authorized(std::move(attempt));
  if (!deleted) co_return std::move(deleted).error();
  std::optional<Deleted> none;
  ProjectTreeHandles tree = handles.tree;
  auto synced = co_await refresh_tree_after_write(std::move(tree), std::move(none));
  co_return synced;
}

}  // namespace vuru::core::control_plane::detail
