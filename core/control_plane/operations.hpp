#pragma once
// The core operations of the project, group, domain and device commands: each checks its request,
// makes one authorised REST call (the session's token, one refresh and repeat after a rejected
// token) and, for a write the service accepted, refreshes the project tree and reports that
// refresh beside the changed object. A failed refresh never fails the write.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/auth/auth_manager.hpp"
#include "core/common/uuid.hpp"
#include "core/control_plane/bodies.hpp"
#include "core/control_plane/refresh.hpp"
#include "core/devices/records.hpp"
#include "core/error/core_error.hpp"
#include "core/json/json.hpp"
#include "core/project_tree/records.hpp"

namespace vuru::core::control_plane {

// The reply of a control-plane write: the changed object as the service returned it (none after a
// delete, written as null) and the report of the tree refresh.
template <class T>
struct ProjectTreeSyncedResult {
  std::optional<T> value;
  ProjectTreeSync project_tree_sync;

  static constexpr std::string_view json_name = "ProjectTreeSyncedResult";
  static constexpr auto json_fields =
      json::fields(json::field("value", &ProjectTreeSyncedResult::value),
                   json::field("project_tree_sync", &ProjectTreeSyncedResult::project_tree_sync));
};

// The value type of a delete's result: never present, written as null.
struct Deleted {};

// What the operations need of the agent runtime: the session service and the tree refresh.
struct ControlPlaneHandles {
  std::shared_ptr<auth::AuthManager> auth;
  ProjectTreeHandles tree;
};

// "设备名称" 1 to 128 characters, not only white space, no control character.
CoreResult<void> validate_device_name(std::string_view name);

// Refreshes the tree after a successful write and pairs the report with `value`.
template <class T>
boost::asio::awaitable<ProjectTreeSyncedResult<T>> refresh_tree_after_write(ProjectTreeHandles handles,
                                                                           std::optional<T> value) {
  ProjectTreeSync sync = co_await refresh_tree_after_write(std::move(handles));
  co_return ProjectTreeSyncedResult<T>{std::move(value), std::move(sync)};
}

boost::asio::awaitable<CoreResult<project_tree::Project>> get_project(const ControlPlaneHandles& handles, Uuid project_id);
// Checks the update (validate_project_update) before anything is sent.
boost::asio::awaitable<CoreResult<ProjectTreeSyncedResult<project_tree::Project>>> update_project(
    const ControlPlaneHandles& handles, Uuid project_id, ProjectUpdateBody body);
// Checks the update (validate_group_update) before anything is sent.
boost::asio::awaitable<CoreResult<ProjectTreeSyncedResult<project_tree::ProjectGroup>>> update_project_group(
    const ControlPlaneHandles& handles, Uuid group_id, GroupUpdateBody body);
boost::asio::awaitable<CoreResult<ProjectTreeSyncedResult<Deleted>>> delete_project_group(
    const ControlPlaneHandles& handles, Uuid group_id, std::uint64_t expected_config_revision);
boost::asio::awaitable<CoreResult<project_tree::ProjectDomainListResponse>> list_project_domains(
    const ControlPlaneHandles& handles, Uuid project_id);
boost::asio::awaitable<CoreResult<devices::DeviceListResponse>> list_devices(const ControlPlaneHandles& handles);
// Checks the name (validate_device_name) before anything is sent; the name travels as given.
boost::asio::awaitable<CoreResult<ProjectTreeSyncedResult<devices::DeviceResponse>>> rename_device(
    const ControlPlaneHandles& handles, Uuid device_id, std::string name);

}  // namespace vuru::core::control_plane

template <>
struct vuru::core::json::Codec<vuru::core::control_plane::Deleted> {
  static Result<void, Error> write(Sink& sink, const vuru::core::control_plane::Deleted&) {
    sink.null();
    return {};
  }
};
