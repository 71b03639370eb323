#pragma once
// The control-plane writes that create, activate, stop and delete projects, create groups,
// create, re-route and delete domains, and set or remove this device's target. Each checks its
// request where it has one (validation.hpp; nothing is sent when a check fails), makes one
// authorised REST call (one token refresh and repeat after a rejected token) and, once the service
// accepted the write, refreshes the project tree and reports that refresh beside the written value.
// A failed refresh never fails the write.

#include <boost/asio/awaitable.hpp>

#include <cstdint>

#include "core/common/uuid.hpp"
#include "core/control_plane/bodies.hpp"
#include "core/control_plane/operations.hpp"
#include "core/error/core_error.hpp"
#include "core/project_tree/records.hpp"

namespace vuru::core::control_plane {

template <class T>
using SyncedWrite = boost::asio::awaitable<CoreResult<ProjectTreeSyncedResult<T>>>;

// POST api/v1/projects after validate_project_create.
SyncedWrite<project_tree::Project> create_project(const ControlPlaneHandles& handles, ProjectCreateBody body);
// DELETE api/v1/projects/{id}?expected_config_revision=N.
SyncedWrite<Deleted> delete_project(const ControlPlaneHandles& handles, Uuid project_id,
                                    std::uint64_t expected_config_revision);
// POST api/v1/projects/{id}/activate and /stop with {"expected_config_revision":N}.
SyncedWrite<project_tree::Project> activate_project(const ControlPlaneHandles& handles, Uuid project_id,
                                                    std::uint64_t expected_config_revision);
SyncedWrite<project_tree::Project> stop_project(const ControlPlaneHandles& handles, Uuid project_id,
                                                std::uint64_t expected_config_revision);
// PUT api/v1/projects/{id}/device-config after validate_target_upsert; the request goes as given.
SyncedWrite<project_tree::Project> upsert_project_target(const ControlPlaneHandles& handles, Uuid project_id,
                                                         ProjectTargetUpsertBody body);
// DELETE api/v1/projects/{id}/device-config?expected_config_revision=N.
SyncedWrite<Deleted> delete_project_target(const ControlPlaneHandles& handles, Uuid project_id,
                                           std::uint64_t expected_config_revision);
// POST api/v1/project-groups after validate_group_name.
SyncedWrite<project_tree::ProjectGroup> create_group(const ControlPlaneHandles& handles, GroupCreateBody body);
// POST api/v1/projects/{id}/domains after validate_domain_create.
SyncedWrite<project_tree::ProjectDomain> create_domain(const ControlPlaneHandles& handles, Uuid project_id,
                                                       DomainCreateBody body);
// PATCH api/v1/projects/{id}/domains/{domain id}/routing after validate_domain_routing_update.
SyncedWrite<project_tree::ProjectDomain> update_domain_routing(const ControlPlaneHandles& handles, Uuid project_id,
                                                               Uuid domain_id, DomainRoutingUpdateBody body);
// DELETE api/v1/projects/{id}/domains/{domain id}?expected_config_revision=N.
SyncedWrite<Deleted> delete_domain(const ControlPlaneHandles& handles, Uuid project_id, Uuid domain_id,
                                   std::uint64_t expected_config_revision);

}  // namespace vuru::core::control_plane
