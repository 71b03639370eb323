#pragma once
// The REST bodies of the project, group, domain and target changes. Each is also the checked
// request that validation.hpp checks: the command's request with its identifier texts turned into
// UUIDs. Written with json::to_text as compact objects, expected_config_revision first, the other
// members in the order shown; a UUID or text that may be none is written as null (never left out).
//
// A PatchInput member is written bare: left out when Unset, null when Null, the plain value when a
// Value (never the tagged {"state":...,"value":...} form of the IPC arguments). The bodies with
// PatchInput members can be written but not read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/common/uuid.hpp"
#include "core/control_plane/requests.hpp"
#include "core/json/json.hpp"

namespace vuru::core::control_plane {

// POST api/v1/projects
struct ProjectCreateBody {
  std::uint64_t expected_config_revision = 0;
  std::optional<Uuid> group_id;
  std::string name;
  std::string slug;
  bool enabled = false;
  std::uint32_t sort_order = 0;

  static constexpr std::string_view json_name = "ProjectCreateBody";
  static constexpr auto json_fields = json::fields(
      json::field("expected_config_revision", &ProjectCreateBody::expected_config_revision),
      json::field("group_id", &ProjectCreateBody::group_id), json::field("name", &ProjectCreateBody::name),
      json::field("slug", &ProjectCreateBody::slug), json::field("enabled", &ProjectCreateBody::enabled),
      json::field("sort_order", &ProjectCreateBody::sort_order));
};

// PATCH api/v1/projects/{project id}; members group_id, name, enabled, sort_order.
struct ProjectUpdateBody {
  std::uint64_t expected_config_revision = 0;
  PatchInput<Uuid> group_id;
  PatchInput<std::string> name;
  PatchInput<bool> enabled;
  PatchInput<std::uint32_t> sort_order;
};

// POST api/v1/projects/{project id}/activate and /stop
struct ExpectedConfigRevisionBody {
  std::uint64_t expected_config_revision = 0;

  static constexpr std::string_view json_name = "ExpectedConfigRevisionBody";
  static constexpr auto json_fields =
      json::fields(json::field("expected_config_revision", &ExpectedConfigRevisionBody::expected_config_revision));
};

// POST api/v1/project-groups
struct GroupCreateBody {
  std::uint64_t expected_config_revision = 0;
  std::optional<Uuid> parent_id;
  std::string name;
  std::uint32_t sort_order = 0;

  static constexpr std::string_view json_name = "GroupCreateBody";
  static constexpr auto json_fields =
      json::fields(json::field("expected_config_revision", &GroupCreateBody::expected_config_revision),
                   json::field("parent_id", &GroupCreateBody::parent_id), json::field("name", &GroupCreateBody::name),
                   json::field("sort_order", &GroupCreateBody::sort_order));
};

// PATCH api/v1/project-groups/{group id}; members parent_id, name, sort_order.
struct GroupUpdateBody {
  std::uint64_t expected_config_revision = 0;
  PatchInput<Uuid> parent_id;
  PatchInput<std::string> name;
  PatchInput<std::uint32_t> sort_order;
};

// POST api/v1/projects/{project id}/domains
struct DomainCreateBody {
  std::uint64_t expected_config_revision = 0;
  std::string domain_slug;
  bool is_primary = false;
  std::string upstream_path_prefix;
  std::uint32_t upstream_host_mode = 0;
  std::optional<std::string> upstream_host_value;

  static constexpr std::string_view json_name = "DomainCreateBody";
  static constexpr auto json_fields =
      json::fields(json::field("expected_config_revision", &DomainCreateBody::expected_config_revision),
                   json::field("domain_slug", &DomainCreateBody::domain_slug),
                   json::field("is_primary", &DomainCreateBody::is_primary),
                   json::field("upstream_path_prefix", &DomainCreateBody::upstream_path_prefix),
                   json::field("upstream_host_mode", &DomainCreateBody::upstream_host_mode),
                   json::field("upstream_host_value", &DomainCreateBody::upstream_host_value));
};

// PATCH api/v1/projects/{project id}/domains/{domain id}/routing; members upstream_path_prefix,
// upstream_host_mode, upstream_host_value, is_primary.
struct DomainRoutingUpdateBody {
  std::uint64_t expected_config_revision = 0;
  PatchInput<std::string> upstream_path_prefix;
  PatchInput<std::uint32_t> upstream_host_mode;
  PatchInput<std::string> upstream_host_value;
  PatchInput<bool> is_primary;
};

// PUT api/v1/projects/{project id}/device-config
struct ProjectTargetUpsertBody {
  std::uint64_t expected_config_revision = 0;
  std::uint32_t target_scheme = 0;
  std::string target_host;
  std::uint16_t target_port = 0;
  bool tls_verify = false;
  bool enabled = false;

  static constexpr std::string_view json_name = "ProjectTargetUpsertBody";
  static constexpr auto json_fields =
      json::fields(json::field("expected_config_revision", &ProjectTargetUpsertBody::expected_config_revision),
                   json::field("target_scheme", &ProjectTargetUpsertBody::target_scheme),
                   json::field("target_host", &ProjectTargetUpsertBody::target_host),
                   json::field("target_port", &ProjectTargetUpsertBody::target_port),
                   json::field("tls_verify", &ProjectTargetUpsertBody::tls_verify),
                   json::field("enabled", &ProjectTargetUpsertBody::enabled));
};

// The checked requests, from a command's request and the UUIDs the command parsed from its
// identifier texts. Texts are taken over unchanged (not trimmed).
ProjectCreateBody project_create_body(ProjectCreateCommandRequest request, std::optional<Uuid> group_id);
ProjectUpdateBody project_update_body(ProjectUpdateCommandRequest request, PatchInput<Uuid> group_id);
GroupCreateBody group_create_body(GroupCreateCommandRequest request, std::optional<Uuid> parent_id);
GroupUpdateBody group_update_body(GroupUpdateCommandRequest request, PatchInput<Uuid> parent_id);
DomainCreateBody domain_create_body(DomainCreateCommandRequest request);
DomainRoutingUpdateBody domain_routing_update_body(DomainRoutingUpdateCommandRequest request);
ProjectTargetUpsertBody target_upsert_body(ProjectTargetUpsertCommandRequest request);

}  // namespace vuru::core::control_plane

namespace vuru::core::json {

template <>
struct Codec<control_plane::ProjectUpdateBody> {
  static Result<void, Error> write(Sink& sink, const control_plane::ProjectUpdateBody& body);
};
template <>
struct Codec<control_plane::GroupUpdateBody> {
  static Result<void, Error> write(Sink& sink, const control_plane::GroupUpdateBody& body);
};
template <>
struct Codec<control_plane::DomainRoutingUpdateBody> {
  static Result<void, Error> write(Sink& sink, const control_plane::DomainRoutingUpdateBody& body);
};

}  // namespace vuru::core::json
