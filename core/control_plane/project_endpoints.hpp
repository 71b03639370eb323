#pragma once
// The REST endpoints of the project tree, projects, groups, domains and this device's target
// configuration. Each is the generic JSON request of ApiClient with a fixed method, path, body and
// result; the deletes are no-content requests with expected_config_revision as their one query pair.
// Every call sends the caller's bearer token and nothing else of its own (no idempotency key, no
// revision header). Failures are those of ApiClient: Url, Http, Api (non-2xx), Protocol (a 2xx body
// that is not the result type). Nothing is retried here.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>

#include "core/api/api_client.hpp"
#include "core/common/uuid.hpp"
#include "core/control_plane/bodies.hpp"
#include "core/project_tree/records.hpp"

namespace vuru::core::control_plane::rest {

using api::ApiClient;
using api::ApiRequest;

// "api/v1/projects/" + id, "api/v1/project-groups/" + id; identifiers in lower-case hyphenated form.
std::string project_path(const Uuid& project_id);
std::string group_path(const Uuid& group_id);

boost::asio::awaitable<CoreResult<project_tree::ProjectTree>> get_project_tree(const ApiClient& client,
                                                                             std::string access_token);
boost::asio::awaitable<CoreResult<project_tree::Project>> get_project(const ApiClient& client, std::string access_token,
                                                                     Uuid project_id);
boost::asio::awaitable<CoreResult<project_tree::Project>> create_project(const ApiClient& client, std::string access_token,
                                                                        const ProjectCreateBody& body);
boost::asio::awaitable<CoreResult<project_tree::Project>> update_project(const ApiClient& client, std::string access_token,
                                                                        Uuid project_id,
                                                                        const ProjectUpdateBody& body);
boost::asio::awaitable<CoreResult<void>> delete_project(const ApiClient& client, std::string access_token,
                                                        Uuid project_id, std::uint64_t expected_config_revision);
boost::asio::awaitable<CoreResult<project_tree::Project>> activate_project(
    const ApiClient& client, std::string access_token, Uuid project_id,
    const ExpectedConfigRevisionBody& body);
boost::asio::awaitable<CoreResult<project_tree::Project>> stop_project(const ApiClient& client, std::string access_token,
                                                                      Uuid project_id,
                                                                      const ExpectedConfigRevisionBody& body);

boost::asio::awaitable<CoreResult<project_tree::ProjectGroup>> create_project_group(
    const ApiClient& client, std::string access_token, const GroupCreateBody& body);
boost::asio::awaitable<CoreResult<project_tree::ProjectGroup>> update_project_group(
    const ApiClient& client, std::string access_token, Uuid group_id, const GroupUpdateBody& body);
boost::asio::awaitable<CoreResult<void>> delete_project_group(const ApiClient& client, std::string access_token,
                                                              Uuid group_id, std::uint64_t expected_config_revision);

boost::asio::awaitable<CoreResult<project_tree::ProjectDomainListResponse>> list_project_domains(
    const ApiClient& client, std::string access_token, Uuid project_id);
boost::asio::awaitable<CoreResult<project_tree::ProjectDomain>> create_project_domain(
    const ApiClient& client, std::string access_token, Uuid project_id, const DomainCreateBody& body);
boost::asio::awaitable<CoreResult<project_tree::ProjectDomain>> update_domain_routing(
    const ApiClient& client, std::string access_token, Uuid project_id, Uuid domain_id,
    const DomainRoutingUpdateBody& body);
boost::asio::awaitable<CoreResult<void>> delete_project_domain(const ApiClient& client, std::string access_token,
                                                               Uuid project_id, Uuid domain_id,
                                                               std::uint64_t expected_config_revision);

boost::asio::awaitable<CoreResult<project_tree::Project>> put_project_device_config(
    const ApiClient& client, std::string access_token, Uuid project_id,
    const ProjectTargetUpsertBody& body);
boost::asio::awaitable<CoreResult<void>> delete_project_device_config(const ApiClient& client, std::string access_token,
                                                                      Uuid project_id,
                                                                      std::uint64_t expected_config_revision);

}  // namespace vuru::core::control_plane::rest
