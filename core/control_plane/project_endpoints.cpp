/*
 * Maps each project, group, domain and device-config call to one HTTP method and path and sends it
 * through ApiClient. Calls that expect an object build an ApiRequest and use send_json, whose
 * template argument is the type read from the answer; deletes use send_with_expected_revision and
 * return no object. Nothing is checked, repeated or refreshed here, since the callers do that
 * around these functions. The client and the bodies are taken by reference and must outlive the
 * awaited call, while the token is taken by value and used up by a single send.
 */
#include "core/control_plane/project_endpoints.hpp"

namespace vuru::core::control_plane::rest {
namespace {

using boost::asio::awaitable;
using project_tree::Project;

// Requests are built into named values before they are awaited: g++ 12 mishandles braced
// temporaries passed by value inside co_await.
ApiRequest request(std::string method, std::string path, std::string access_token) {
  // Members of ApiRequest that are not assigned here keep their defaults.
  ApiRequest out;
  out.method = std::move(method);
  out.path = std::move(path);
  out.access_token = std::move(access_token);
  return out;
}

}  // namespace

// Paths start without a slash, and the suffixes added by callers start with one: project P gives
// "api/v1/projects/P", then "/domains" or "/stop" after it. Identifiers arrive as Uuid values, so
// no name or slug typed by a user ends up in a path.
std::string project_path(const Uuid& project_id) { return "api/v1/projects/" + project_id.to_string(); }
// Groups have a root of their own and are not addressed below a project.
std::string group_path(const Uuid& group_id) { return "api/v1/project-groups/" + group_id.to_string(); }

awaitable<CoreResult<project_tree::ProjectTree>> get_project_tree(const ApiClient& client, std::string access_token) {
  // The token is moved into the request, so a repeat after a rejected token needs a new call with
  // a new token, which is why the operations wrap these functions in a lambda.
  ApiRequest r = request("GET", "api/v1/project-tree", std::move(access_token));
  co_return co_await client.send_json<project_tree::ProjectTree>(std::move(r));
}

awaitable<CoreResult<Project>> get_project(const ApiClient& client, std::string access_token, Uuid project_id) {
  ApiRequest r = request("GET", project_path(project_id), std::move(access_token));
  co_return co_await client.send_json<Project>(std::move(r));
}

awaitable<CoreResult<Project>> create_project(const ApiClient& client, std::string access_token,
                                              const ProjectCreateBody& body) {
  // A coroutine does not copy what its reference parameters refer to, so the caller's body has to
  // stay alive until the answer is in.
  ApiRequest r = request("POST", "api/v1/projects", std::move(access_token));
  co_return co_await client.send_json<Project>(std::move(r), body);
}

awaitable<CoreResult<Project>> update_project(const ApiClient& client, std::string access_token, Uuid project_id,
                                              const ProjectUpdateBody& body) {
  ApiRequest r = request("PATCH", project_path(project_id), std::move(access_token));
  // Members left Unset are missing from the JSON that Codec writes for ProjectUpdateBody, so a
  // change of the name alone sends the revision and the name.
  co_return co_await client.send_json<Project>(std::move(r), body);
}

awaitable<CoreResult<void>> delete_project(const ApiClient& client, std::string access_token, Uuid project_id,
                                           std::uint64_t expected_config_revision) {
  std::string path = project_path(project_id);
  // The expected revision is handed over beside the path, not in a body record as for the other
  // writes.
  co_return co_await client.send_with_expected_revision("DELETE", std::move(path), std::move(access_token),
                                                        expected_config_revision);
}

awaitable<CoreResult<Project>> activate_project(const ApiClient& client, std::string access_token, Uuid project_id,
                                                const ExpectedConfigRevisionBody& body) {
  // Activate and stop take the same body type and return the same type. The last path segment is
  // all that tells them apart, so a mix-up would compile and do the opposite.
  ApiRequest r = request("POST", project_path(project_id) + "/activate", std::move(access_token));
  co_return co_await client.send_json<Project>(std::move(r), body);
}

awaitable<CoreResult<Project>> stop_project(const ApiClient& client, std::string access_token, Uuid project_id,
                                            const ExpectedConfigRevisionBody& body) {
  ApiRequest r = request("POST", project_path(project_id) + "/stop", std::move(access_token));
  co_return co_await client.send_json<Project>(std::move(r), body);
}

awaitable<CoreResult<project_tree::ProjectGroup>> create_project_group(const ApiClient& client,
                                                                      std::string access_token,
                                                                      const GroupCreateBody& body) {
  // The parent travels in the body, not in the path; a group without a parent is sent with
  // parent_id null.
  ApiRequest r = request("POST", "api/v1/project-groups", std::move(access_token));
  co_return co_await client.send_json<project_tree::ProjectGroup>(std::move(r), body);
}

awaitable<CoreResult<project_tree::ProjectGroup>> update_project_group(const ApiClient& client,
                                                                      std::string access_token, Uuid group_id,
                                                                      const GroupUpdateBody& body) {
  // Moving a group is also done here, through parent_id in the body, while the path names the
  // group being changed.
  ApiRequest r = request("PATCH", group_path(group_id), std::move(access_token));
  co_return co_await client.send_json<project_tree::ProjectGroup>(std::move(r), body);
}

awaitable<CoreResult<void>> delete_project_group(const ApiClient& client, std::string access_token, Uuid group_id,
                                                 std::uint64_t expected_config_revision) {
  // The path is a named value for the same compiler reason as the requests above.
  std::string path = group_path(group_id);
  co_return co_await client.send_with_expected_revision("DELETE", std::move(path), std::move(access_token),
                                                        expected_config_revision);
}

awaitable<CoreResult<project_tree::ProjectDomainListResponse>> list_project_domains(const ApiClient& client,
                                                                                   std::string access_token,
                                                                                   Uuid project_id) {
  // Listing and creating domains share this path and differ in the method, so the two paths must
  // change together.
  ApiRequest r = request("GET", project_path(project_id) + "/domains", std::move(access_token));
  co_return co_await client.send_json<project_tree::ProjectDomainListResponse>(std::move(r));
}

awaitable<CoreResult<project_tree::ProjectDomain>> create_project_domain(const ApiClient& client,
                                                                        std::string access_token, Uuid project_id,
                                                                        const DomainCreateBody& body) {
  ApiRequest r = request("POST", project_path(project_id) + "/domains", std::move(access_token));
  co_return co_await client.send_json<project_tree::ProjectDomain>(std::move(r), body);
}

awaitable<CoreResult<project_tree::ProjectDomain>> update_domain_routing(
    const ApiClient& client, std::string access_token, Uuid project_id, Uuid domain_id,
    const DomainRoutingUpdateBody& body) {
  // The project comes first and the domain second, giving "api/v1/projects/P/domains/D/routing".
  // Both are Uuid parameters, so the compiler can't notice swapped arguments.
  ApiRequest r = request("PATCH", project_path(project_id) + "/domains/" + domain_id.to_string() + "/routing",
                         std::move(access_token));
  co_return co_await client.send_json<project_tree::ProjectDomain>(std::move(r), body);
}

awaitable<CoreResult<void>> delete_project_domain(const ApiClient& client, std::string access_token, Uuid project_id,
                                                  Uuid domain_id, std::uint64_t expected_config_revision) {
  // Without the "/routing" suffix the path names the domain itself, which is what a delete must
  // address.
  std::string path = project_path(project_id) + "/domains/" + domain_id.to_string();
  co_return co_await client.send_with_expected_revision("DELETE", std::move(path), std::move(access_token),
                                                        expected_config_revision);
}

awaitable<CoreResult<Project>> put_project_device_config(const ApiClient& client, std::string access_token,
                                                         Uuid project_id,
                                                         const ProjectTargetUpsertBody& body) {
  // No device identifier appears in the path or the body. ProjectTargetUpsertBody has no optional
  // members, so switching enabled alone still means sending scheme, host, port and tls_verify
  // again. The answer is the whole project, not just the target.
  ApiRequest r = request("PUT", project_path(project_id) + "/device-config", std::move(access_token));
  co_return co_await client.send_json<Project>(std::move(r), body);
}

awaitable<CoreResult<void>> delete_project_device_config(const ApiClient& client, std::string access_token,
                                                         Uuid project_id, std::uint64_t expected_config_revision) {
  // The suffix matters: the same DELETE without "/device-config" is the request that
  // delete_project sends for the whole project.
  std::string path = project_path(project_id) + "/device-config";
  co_return co_await client.send_with_expected_revision("DELETE", std::move(path), std::move(access_token),
                                                        expected_config_revision);
}

}  // namespace vuru::core::control_plane::rest
