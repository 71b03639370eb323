/*
 * Runs the project, group, domain and device operations by wrapping one endpoint call in a lambda
 * that takes a token. Reads hand that lambda to AuthManager::authorized and return its answer as
 * it is; writes hand it to write_and_refresh or delete_and_refresh, which give the result paired
 * with the tree report. The lambda can run a second time with a new token, so it must not use up
 * what it captures. These are lazily started coroutines: the handles passed by reference must live
 * until the awaited operation ends.
 */
#include "core/control_plane/operations.hpp"

#include "core/control_plane/project_endpoints.hpp"
#include "core/auth/session_endpoints.hpp"
#include "core/control_plane/validation.hpp"
#include "core/control_plane/write_and_refresh.hpp"

namespace vuru::core::control_plane {
namespace {

using boost::asio::awaitable;
using project_tree::Project;
using project_tree::ProjectGroup;

}  // namespace

CoreResult<void> validate_device_name(std::string_view name) {
  return validate_display_text("设备名称", name, kMaxDeviceNameChars);
}

awaitable<CoreResult<Project>> get_project(const ControlPlaneHandles& handles, Uuid project_id) {
  // The client is reached through the session service, so the reference depends on handles.auth
  // staying in place during the call.
  const api::ApiClient& client = handles.auth->api_client();
  auto attempt = [&client, project_id](std::string token) { return rest::get_project(client, std::move(token), project_id); };
  co_return co_await handles.auth->authorized(std::move(attempt));
}

awaitable<CoreResult<ProjectTreeSyncedResult<Project>>> update_project(const ControlPlaneHandles& handles, Uuid project_id,
                                                                      ProjectUpdateBody body) {
  // The check runs when the coroutine is awaited, not when it is called, and a refused body
  // returns its error before any token is asked for.
  if (auto checked = validate_project_update(body); !checked) co_return std::move(checked).error();
  const api::ApiClient& client = handles.auth->api_client();
  // The body is captured by reference to this coroutine's own parameter, which lives until the
  // co_await below has finished. A repeated attempt therefore sends the same body; moving it
  // inside the lambda would leave the repeat with an emptied one.
  auto attempt = [&client, project_id, &body](std::string token) {
    return rest::update_project(client, std::move(token), project_id, body);
  };
  co_return co_await detail::write_and_refresh<Project>(handles, std::move(attempt));
}

awaitable<CoreResult<ProjectTreeSyncedResult<ProjectGroup>>> update_project_group(const ControlPlaneHandles& handles,
                                                                                 Uuid group_id, GroupUpdateBody body) {
  if (auto checked = validate_group_update(body); !checked) co_return std::move(checked).error();
  const api::ApiClient& client = handles.auth->api_client();
  auto attempt = [&client, group_id, &body](std::string token) {
    return rest::update_project_group(client, std::move(token), group_id, body);
  };
  co_return co_await detail::write_and_refresh<ProjectGroup>(handles, std::move(attempt));
}

awaitable<CoreResult<ProjectTreeSyncedResult<Deleted>>> delete_project_group(const ControlPlaneHandles& handles,
                                                                            Uuid group_id,
                                                                            std::uint64_t expected_config_revision) {
  // The revision is a plain number with no local check.
  const api::ApiClient& client = handles.auth->api_client();
  auto attempt = [&client, group_id, expected_config_revision](std::string token) {
    return rest::delete_project_group(client, std::move(token), group_id, expected_config_revision);
  };
  // The endpoint answers with no object, hence the separate helper and a Deleted result in place
  // of a group.
  co_return co_await detail::delete_and_refresh(handles, std::move(attempt));
}

awaitable<CoreResult<project_tree::ProjectDomainListResponse>> list_project_domains(const ControlPlaneHandles& handles,
                                                                                   Uuid project_id) {
  const api::ApiClient& client = handles.auth->api_client();
  auto attempt = [&client, project_id](std::string token) {
    return rest::list_project_domains(client, std::move(token), project_id);
  };
  co_return co_await handles.auth->authorized(std::move(attempt));
}

awaitable<CoreResult<devices::DeviceListResponse>> list_devices(const ControlPlaneHandles& handles) {
  const api::ApiClient& client = handles.auth->api_client();
  auto attempt = [&client](std::string token) {
    // The endpoint is a template, and the record type of the answer is chosen here.
    return auth::rest::list_devices<devices::DeviceListResponse>(client, std::move(token));
  };
  co_return co_await handles.auth->authorized(std::move(attempt));
}

awaitable<CoreResult<ProjectTreeSyncedResult<devices::DeviceResponse>>> rename_device(const ControlPlaneHandles& handles,
                                                                                     Uuid device_id, std::string name) {
  // The check has to come before the name is moved into the body below.
  if (auto checked = validate_device_name(name); !checked) co_return std::move(checked).error();
  const api::ApiClient& client = handles.auth->api_client();
  // Built once outside the lambda and const, so no attempt can move the name out of it.
  const auth::rest::DeviceRenameRequest body{std::move(name)};
  auto attempt = [&client, device_id, &body](std::string token) {
    return auth::rest::rename_device<devices::DeviceResponse>(client, std::move(token), device_id, body);
  };
  // A rename also refreshes the project tree, so its reply carries a sync report like the project
  // and group writes.
  co_return co_await detail::write_and_refresh<devices::DeviceResponse>(handles, std::move(attempt));
}

}  // namespace vuru::core::control_plane
