/*
 * Carries out project, group, domain and device-target changes as coroutines. Creates, updates and
 * the target upsert validate their body first and return the refusal before anything is sent;
 * deletes, activation and stopping go straight to the call. Each write wraps its REST endpoint in
 * a lambda that takes a token, and write_and_refresh or delete_and_refresh runs it with
 * authorisation and then refreshes the tree. The handles are held by reference throughout, so the
 * caller must keep them alive until the awaited write has finished.
 */
#include "core/control_plane/writes.hpp"

#include <utility>

#include "core/control_plane/project_endpoints.hpp"
#include "core/control_plane/validation.hpp"
#include "core/control_plane/write_and_refresh.hpp"

namespace vuru::core::control_plane {
namespace {

using project_tree::Project;
using project_tree::ProjectDomain;
using project_tree::ProjectGroup;

using ProjectSwitch = decltype(&rest::activate_project);

// Activating and stopping a project send the same body, the revision the client expects, each to
// its own endpoint.
SyncedWrite<Project> switch_project(const ControlPlaneHandles& handles, ProjectSwitch endpoint, Uuid project_id,
                                    std::uint64_t expected_config_revision) {
  const api::ApiClient& client = handles.auth->api_client();
  // Lives in this coroutine's frame. The endpoint takes the body by reference, so it has to
  // outlast the whole call, including a repeat with a new token.
  const ExpectedConfigRevisionBody body{expected_config_revision};
  // May be called twice, once per token, so only the token is moved from; the captures stay intact
  // for the second call. The lambda is no coroutine itself: it returns the endpoint's awaitable,
  // which refers to client and body directly and not to the closure.
  auto attempt = [&client, endpoint, project_id, &body](std::string token) {
    return endpoint(client, std::move(token), project_id, body);
  };
  // Awaited here rather than passed on as an awaitable, because the frame holding body must stay
  // alive until the request is done.
  co_return co_await detail::write_and_refresh<Project>(handles, std::move(attempt));
}

}  // namespace

// The body is taken by value so that it belongs to the coroutine frame; the lambda can then
// capture it by reference without depending on the caller's object.
SyncedWrite<Project> create_project(const ControlPlaneHandles& handles, ProjectCreateBody body) {
  if (auto checked = validate_project_create(body); !checked) co_return std::move(checked).error();
  const api::ApiClient& client = handles.auth->api_client();
  auto attempt = [&client, &body](std::string token) { return rest::create_project(client, std::move(token), body); };
  co_return co_await detail::write_and_refresh<Project>(handles, std::move(attempt));
}

SyncedWrite<Deleted> delete_project(const ControlPlaneHandles& handles, Uuid project_id,
                                    std::uint64_t expected_config_revision) {
  const api::ApiClient& client = handles.auth->api_client();
  // There is no body to keep alive: the identifier and the revision are captured by value, and the
  // revision travels as the request's query pair.
  auto attempt = [&client, project_id, expected_config_revision](std::string token) {
    return rest::delete_project(client, std::move(token), project_id, expected_config_revision);
  };
  co_return co_await detail::delete_and_refresh(handles, std::move(attempt));
}

SyncedWrite<Project> activate_project(const ControlPlaneHandles& handles, Uuid project_id,
                                      std::uint64_t expected_config_revision) {
  // The endpoint is picked by function pointer, which works because activating and stopping have
  // the same signature; a change to one declaration must be made to the other.
  co_return co_await switch_project(handles, &rest::activate_project, project_id, expected_config_revision);
}

SyncedWrite<Project> stop_project(const ControlPlaneHandles& handles, Uuid project_id,
                                  std::uint64_t expected_config_revision) {
  co_return co_await switch_project(handles, &rest::stop_project, project_id, expected_config_revision);
}

SyncedWrite<Project> upsert_project_target(const ControlPlaneHandles& handles, Uuid project_id,
                                           ProjectTargetUpsertBody body) {
  if (auto checked = validate_target_upsert(body); !checked) co_return std::move(checked).error();
  const api::ApiClient& client = handles.auth->api_client();
  auto attempt = [&client, project_id, &body](std::string token) {
    // The service answers with the whole project rather than the target alone, hence Project as
    // the result type.
    return rest::put_project_device_config(client, std::move(token), project_id, body);
  };
  co_return co_await detail::write_and_refresh<Project>(handles, std::move(attempt));
}

SyncedWrite<Deleted> delete_project_target(const ControlPlaneHandles& handles, Uuid project_id,
                                           std::uint64_t expected_config_revision) {
  const api::ApiClient& client = handles.auth->api_client();
  auto attempt = [&client, project_id, expected_config_revision](std::string token) {
    return rest::delete_project_device_config(client, std::move(token), project_id, expected_config_revision);
  };
  co_return co_await detail::delete_and_refresh(handles, std::move(attempt));
}

SyncedWrite<ProjectGroup> create_group(const ControlPlaneHandles& handles, GroupCreateBody body) {
  // Only the name is examined before sending; a problem with any other field shows up as an error
  // of the REST call.
  if (auto checked = validate_group_name(body); !checked) co_return std::move(checked).error();
  const api::ApiClient& client = handles.auth->api_client();
  auto attempt = [&client, &body](std::string token) {
    return rest::create_project_group(client, std::move(token), body);
  };
  co_return co_await detail::write_and_refresh<ProjectGroup>(handles, std::move(attempt));
}

SyncedWrite<ProjectDomain> create_domain(const ControlPlaneHandles& handles, Uuid project_id, DomainCreateBody body) {
  if (auto checked = validate_domain_create(body); !checked) co_return std::move(checked).error();
  const api::ApiClient& client = handles.auth->api_client();
  auto attempt = [&client, project_id, &body](std::string token) {
    return rest::create_project_domain(client, std::move(token), project_id, body);
  };
  co_return co_await detail::write_and_refresh<ProjectDomain>(handles, std::move(attempt));
}

SyncedWrite<ProjectDomain> update_domain_routing(const ControlPlaneHandles& handles, Uuid project_id, Uuid domain_id,
                                                 DomainRoutingUpdateBody body) {
  // Sees just the patch, not the domain's stored routing, so a conflict with stored values can
  // come back only from the service.
  if (auto checked = validate_domain_routing_update(body); !checked) co_return std::move(checked).error();
  const api::ApiClient& client = handles.auth->api_client();
  auto attempt = [&client, project_id, domain_id, &body](std::string token) {
    return rest::update_domain_routing(client, std::move(token), project_id, domain_id, body);
  };
  co_return co_await detail::write_and_refresh<ProjectDomain>(handles, std::move(attempt));
}

SyncedWrite<Deleted> delete_domain(const ControlPlaneHandles& handles, Uuid project_id, Uuid domain_id,
                                   std::uint64_t expected_config_revision) {
  const api::ApiClient& client = handles.auth->api_client();
  auto attempt = [&client, project_id, domain_id, expected_config_revision](std::string token) {
    // Both identifiers are needed because a domain is addressed within its project. They have the
    // same type, so the compiler will not notice if they are swapped.
    return rest::delete_project_domain(client, std::move(token), project_id, domain_id, expected_config_revision);
  };
  co_return co_await detail::delete_and_refresh(handles, std::move(attempt));
}

}  // namespace vuru::core::control_plane
