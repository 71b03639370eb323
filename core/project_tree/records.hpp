#pragma once
// The project tree records as the service sends them: groups, projects with their domains,
// activation and device target, and the account's devices. Every record is read from the service's
// JSON in object or array form and written back compactly with every member in declaration order
// (a member without a value as null). Reading checks only shapes and types; the relations between
// records are checked when a tree is indexed (indexed_tree.hpp).
//
// The service's states are unsigned codes kept as read; the checks that use a code name the values
// they accept.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/common/timestamp.hpp"
#include "core/common/uuid.hpp"
#include "core/error/core_error.hpp"
#include "core/json/json.hpp"

namespace vuru::core::project_tree {

// Local-target scheme codes of ProjectDeviceConfig::target_scheme.
inline constexpr std::uint32_t kSchemeHttp = 1;
inline constexpr std::uint32_t kSchemeHttps = 2;

// Host policy codes of ProjectDomain::upstream_host_mode.
inline constexpr std::uint32_t kHostModeTarget = 1;  // the local target's own host and port
inline constexpr std::uint32_t kHostModePublic = 2;  // the public host name (the domain's hostname)
inline constexpr std::uint32_t kHostModeCustom = 3;  // upstream_host_value

// The one domain status under which the client carries or routes a domain's traffic.
inline constexpr std::uint32_t kDomainStatusUsable = 2;

// A folder of projects and groups, up to three levels deep.
struct ProjectGroup {
  Uuid id;
  std::optional<Uuid> parent_id;  // none at the top level
  std::string name;
  std::uint32_t sort_order = 0;
  std::uint32_t depth = 0;  // 1 at the top level; agrees with the parent chain in a valid tree
  Timestamp created_at;
  Timestamp updated_at;

  friend bool operator==(const ProjectGroup&, const ProjectGroup&) = default;

  static constexpr std::string_view json_name = "ProjectGroup";
  static constexpr auto json_fields = json::fields(
      json::field("id", &ProjectGroup::id), json::field("parent_id", &ProjectGroup::parent_id),
      json::field("name", &ProjectGroup::name), json::field("sort_order", &ProjectGroup::sort_order),
      json::field("depth", &ProjectGroup::depth), json::field("created_at", &ProjectGroup::created_at),
      json::field("updated_at", &ProjectGroup::updated_at));
};

// One public domain of a project and how its requests are placed on the local target.
struct ProjectDomain {
  Uuid id;
  std::uint32_t domain_type = 0;  // 1 or 2 in a valid tree
  std::optional<std::string> domain_slug;
  std::string hostname;  // compared without regard to ASCII case
  bool is_primary = false;
  std::uint32_t status = 0;  // 1 to 6 in a valid tree; only kDomainStatusUsable carries traffic
  std::string upstream_path_prefix;  // "" or "/" for none, else "/a/b" without a trailing "/"
  std::uint32_t upstream_host_mode = 0;  // kHostMode*
  std::optional<std::string> upstream_host_value;  // used under kHostModeCustom only
  std::optional<Timestamp> verified_at;     // the key is required, null gives none
  std::optional<Timestamp> quarantined_at;  // the key is required, null gives none
  std::optional<Timestamp> reusable_at;     // the key is required, null gives none
  std::optional<std::string> blocked_reason;
  Timestamp created_at;
  Timestamp updated_at;

  friend bool operator==(const ProjectDomain&, const ProjectDomain&) = default;

  static constexpr std::string_view json_name = "ProjectDomain";
  static constexpr auto json_fields = json::fields(
      json::field("id", &ProjectDomain::id), json::field("domain_type", &ProjectDomain::domain_type),
      json::field("domain_slug", &ProjectDomain::domain_slug), json::field("hostname", &ProjectDomain::hostname),
      json::field("is_primary", &ProjectDomain::is_primary), json::field("status", &ProjectDomain::status),
      json::field("upstream_path_prefix", &ProjectDomain::upstream_path_prefix),
      json::field("upstream_host_mode", &ProjectDomain::upstream_host_mode),
      json::field("upstream_host_value", &ProjectDomain::upstream_host_value),
      json::field("verified_at", &ProjectDomain::verified_at, json::nullable_required),
      json::field("quarantined_at", &ProjectDomain::quarantined_at, json::nullable_required),
      json::field("reusable_at", &ProjectDomain::reusable_at, json::nullable_required),
      json::field("blocked_reason", &ProjectDomain::blocked_reason),
      json::field("created_at", &ProjectDomain::created_at), json::field("updated_at", &ProjectDomain::updated_at));
};

// A project's run right: which device holds it, in which generation and state.
struct ProjectActivation {
  std::optional<Uuid> device_id;
  std::uint64_t generation = 0;  // compared with the generation sent with each tunnelled request
  std::uint32_t status = 0;      // 1 and 2 active, 3 inactive; nothing else in a valid tree
  std::optional<Timestamp> activated_at;  // the key is required, null gives none
  std::optional<Timestamp> stopped_at;    // the key is required, null gives none
  std::optional<std::string> last_error_code;
  std::optional<std::string> last_error_message;

  // Status 1 or 2 held by `device`.
  bool is_active_on(const Uuid& device) const noexcept;

  friend bool operator==(const ProjectActivation&, const ProjectActivation&) = default;

  static constexpr std::string_view json_name = "ProjectActivation";
  static constexpr auto json_fields = json::fields(
      json::field("device_id", &ProjectActivation::device_id),
      json::field("generation", &ProjectActivation::generation), json::field("status", &ProjectActivation::status),
      json::field("activated_at", &ProjectActivation::activated_at, json::nullable_required),
      json::field("stopped_at", &ProjectActivation::stopped_at, json::nullable_required),
      json::field("last_error_code", &ProjectActivation::last_error_code),
      json::field("last_error_message", &ProjectActivation::last_error_message));
};

// The signed-in device's local target for a project.
struct ProjectDeviceConfig {
  Uuid id;
  std::uint32_t target_scheme = 0;  // kSchemeHttp or kSchemeHttps in a valid tree
  std::string target_host;          // passes validate_target_host in a valid tree
  std::uint16_t target_port = 0;    // not 0 in a valid tree
  bool tls_verify = false;
  bool enabled = false;
  Timestamp created_at;
  Timestamp updated_at;

  // Decodes a scheme code: false for HTTP (plain), true for HTTPS (TLS); any other code fails with
  // CoreError::Protocol "不支持的目标协议值：<code>".
  static CoreResult<bool> target_uses_tls(std::uint32_t scheme);

  friend bool operator==(const ProjectDeviceConfig&, const ProjectDeviceConfig&) = default;

  static constexpr std::string_view json_name = "ProjectDeviceConfig";
  static constexpr auto json_fields = json::fields(
      json::field("id", &ProjectDeviceConfig::id), json::field("target_scheme", &ProjectDeviceConfig::target_scheme),
      json::field("target_host", &ProjectDeviceConfig::target_host),
      json::field("target_port", &ProjectDeviceConfig::target_port),
      json::field("tls_verify", &ProjectDeviceConfig::tls_verify), json::field("enabled", &ProjectDeviceConfig::enabled),
      json::field("created_at", &ProjectDeviceConfig::created_at),
      json::field("updated_at", &ProjectDeviceConfig::updated_at));
};

// One device of the account as the tree lists it.
struct ProjectTreeDevice {
  Uuid id;
  Uuid installation_id;
  std::string name;
  std::uint32_t status = 0;
  bool online = false;
  bool is_current = false;  // exactly one device of a valid tree
  std::optional<Timestamp> last_seen_at;  // the key is required, null gives none

  friend bool operator==(const ProjectTreeDevice&, const ProjectTreeDevice&) = default;

  static constexpr std::string_view json_name = "ProjectTreeDevice";
  static constexpr auto json_fields = json::fields(
      json::field("id", &ProjectTreeDevice::id), json::field("installation_id", &ProjectTreeDevice::installation_id),
      json::field("name", &ProjectTreeDevice::name), json::field("status", &ProjectTreeDevice::status),
      json::field("online", &ProjectTreeDevice::online), json::field("is_current", &ProjectTreeDevice::is_current),
      json::field("last_seen_at", &ProjectTreeDevice::last_seen_at, json::nullable_required));
};

struct Project {
  Uuid id;
  std::optional<Uuid> group_id;  // none: in no group
  std::string name;
  std::string slug;
  bool enabled = false;     // the owner's switch
  std::uint32_t status = 0;  // 1 in good standing, 2 restricted; nothing else in a valid tree
  std::optional<std::string> restricted_reason;
  std::uint64_t revision = 0;
  std::uint32_t sort_order = 0;
  std::vector<ProjectDomain> domains;
  ProjectActivation activation;
  std::optional<ProjectDeviceConfig> device_config;  // none: this device has no target
  Timestamp created_at;
  Timestamp updated_at;

  friend bool operator==(const Project&, const Project&) = default;

  static constexpr std::string_view json_name = "Project";
  static constexpr auto json_fields = json::fields(
      json::field("id", &Project::id), json::field("group_id", &Project::group_id), json::field("name", &Project::name),
      json::field("slug", &Project::slug), json::field("enabled", &Project::enabled),
      json::field("status", &Project::status), json::field("restricted_reason", &Project::restricted_reason),
      json::field("revision", &Project::revision), json::field("sort_order", &Project::sort_order),
      json::field("domains", &Project::domains), json::field("activation", &Project::activation),
      json::field("device_config", &Project::device_config), json::field("created_at", &Project::created_at),
      json::field("updated_at", &Project::updated_at));
};

// The account's whole project configuration (GET api/v1/project-tree).
struct ProjectTree {
  std::uint64_t config_revision = 0;
  std::string project_host_suffix;
  std::vector<ProjectGroup> groups;
  std::vector<Project> projects;
  std::vector<ProjectTreeDevice> devices;

  friend bool operator==(const ProjectTree&, const ProjectTree&) = default;

  static constexpr std::string_view json_name = "ProjectTree";
  static constexpr auto json_fields = json::fields(
      json::field("config_revision", &ProjectTree::config_revision),
      json::field("project_host_suffix", &ProjectTree::project_host_suffix),
      json::field("groups", &ProjectTree::groups), json::field("projects", &ProjectTree::projects),
      json::field("devices", &ProjectTree::devices));
};

// One project's domains with the revision of the reply (GET api/v1/projects/{id}/domains).
struct ProjectDomainListResponse {
  std::uint64_t config_revision = 0;
  std::vector<ProjectDomain> domains;

  // The command result: the record as compact JSON text.
  static Result<std::string, json::Error> to_json(ProjectDomainListResponse response);

  friend bool operator==(const ProjectDomainListResponse&, const ProjectDomainListResponse&) = default;

  static constexpr std::string_view json_name = "ProjectDomainListResponse";
  static constexpr auto json_fields =
      json::fields(json::field("config_revision", &ProjectDomainListResponse::config_revision),
                   json::field("domains", &ProjectDomainListResponse::domains));
};

}  // namespace vuru::core::project_tree
