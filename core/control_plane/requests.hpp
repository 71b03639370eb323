#pragma once
// The structured `request` arguments with which the front end asks to create or change a project,
// a group, a domain or this device's local target. Each is read from the IPC argument with
// json::from_value: an object by its keys (exact and case-sensitive, others ignored; the first
// absent required key in declared order fails with "missing field `k`"), or an array of the fields
// in declared order. Every PatchInput key is required, so the front end sends "unset" for a field
// it leaves alone. Identifier texts stay texts here; the commands turn them into UUIDs and build
// the checked request (bodies.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json/json.hpp"

namespace vuru::core::control_plane {

template <class T>
using PatchInput = json::Patch<T>;

struct ProjectCreateCommandRequest {
  std::uint64_t expected_config_revision = 0;
  std::optional<std::string> group_id;  // a UUID text; none: in no group
  std::string name;
  std::string slug;
  bool enabled = false;
  std::uint32_t sort_order = 0;

  static constexpr std::string_view json_name = "ProjectCreateCommandRequest";
  static constexpr auto json_fields = json::fields(
      json::field("expected_config_revision", &ProjectCreateCommandRequest::expected_config_revision),
      json::field("group_id", &ProjectCreateCommandRequest::group_id),
      json::field("name", &ProjectCreateCommandRequest::name), json::field("slug", &ProjectCreateCommandRequest::slug),
      json::field("enabled", &ProjectCreateCommandRequest::enabled),
      json::field("sort_order", &ProjectCreateCommandRequest::sort_order));
};

struct ProjectUpdateCommandRequest {
  std::uint64_t expected_config_revision = 0;
  PatchInput<std::string> group_id;  // a UUID text; Null takes the project out of its group
  PatchInput<std::string> name;
  PatchInput<bool> enabled;
  PatchInput<std::uint32_t> sort_order;

  static constexpr std::string_view json_name = "ProjectUpdateCommandRequest";
  static constexpr auto json_fields = json::fields(
      json::field("expected_config_revision", &ProjectUpdateCommandRequest::expected_config_revision),
      json::field("group_id", &ProjectUpdateCommandRequest::group_id),
      json::field("name", &ProjectUpdateCommandRequest::name),
      json::field("enabled", &ProjectUpdateCommandRequest::enabled),
      json::field("sort_order", &ProjectUpdateCommandRequest::sort_order));
};

struct GroupCreateCommandRequest {
  std::uint64_t expected_config_revision = 0;
  std::optional<std::string> parent_id;  // a UUID text; none: a top-level group
  std::string name;
  std::uint32_t sort_order = 0;

  static constexpr std::string_view json_name = "GroupCreateCommandRequest";
  static constexpr auto json_fields = json::fields(
      json::field("expected_config_revision", &GroupCreateCommandRequest::expected_config_revision),
      json::field("parent_id", &GroupCreateCommandRequest::parent_id),
      json::field("name", &GroupCreateCommandRequest::name),
      json::field("sort_order", &GroupCreateCommandRequest::sort_order));
};

struct GroupUpdateCommandRequest {
  std::uint64_t expected_config_revision = 0;
  PatchInput<std::string> parent_id;  // a UUID text; Null moves the group to the top level
  PatchInput<std::string> name;
  PatchInput<std::uint32_t> sort_order;

  static constexpr std::string_view json_name = "GroupUpdateCommandRequest";
  static constexpr auto json_fields = json::fields(
      json::field("expected_config_revision", &GroupUpdateCommandRequest::expected_config_revision),
      json::field("parent_id", &GroupUpdateCommandRequest::parent_id),
      json::field("name", &GroupUpdateCommandRequest::name),
      json::field("sort_order", &GroupUpdateCommandRequest::sort_order));
};

struct DomainCreateCommandRequest {
  std::uint64_t expected_config_revision = 0;
  std::string domain_slug;
  bool is_primary = false;
  std::string upstream_path_prefix;  // "" means no prefix
  std::uint32_t upstream_host_mode = 0;
  std::optional<std::string> upstream_host_value;

  static constexpr std::string_view json_name = "DomainCreateCommandRequest";
  static constexpr auto json_fields = json::fields(
      json::field("expected_config_revision", &DomainCreateCommandRequest::expected_config_revision),
      json::field("domain_slug", &DomainCreateCommandRequest::domain_slug),
      json::field("is_primary", &DomainCreateCommandRequest::is_primary),
      json::field("upstream_path_prefix", &DomainCreateCommandRequest::upstream_path_prefix),
      json::field("upstream_host_mode", &DomainCreateCommandRequest::upstream_host_mode),
      json::field("upstream_host_value", &DomainCreateCommandRequest::upstream_host_value));
};

struct DomainRoutingUpdateCommandRequest {
  std::uint64_t expected_config_revision = 0;
  PatchInput<std::string> upstream_path_prefix;
  PatchInput<std::uint32_t> upstream_host_mode;
  PatchInput<std::string> upstream_host_value;  // Null clears the custom Host
  PatchInput<bool> is_primary;

  static constexpr std::string_view json_name = "DomainRoutingUpdateCommandRequest";
  static constexpr auto json_fields = json::fields(
      json::field("expected_config_revision", &DomainRoutingUpdateCommandRequest::expected_config_revision),
      json::field("upstream_path_prefix", &DomainRoutingUpdateCommandRequest::upstream_path_prefix),
      json::field("upstream_host_mode", &DomainRoutingUpdateCommandRequest::upstream_host_mode),
      json::field("upstream_host_value", &DomainRoutingUpdateCommandRequest::upstream_host_value),
      json::field("is_primary", &DomainRoutingUpdateCommandRequest::is_primary));
};

// The signed-in device's local target for a project.
struct ProjectTargetUpsertCommandRequest {
  std::uint64_t expected_config_revision = 0;
  std::uint32_t target_scheme = 0;
  std::string target_host;
  std::uint16_t target_port = 0;
  bool tls_verify = false;
  bool enabled = false;

  static constexpr std::string_view json_name = "ProjectTargetUpsertCommandRequest";
  static constexpr auto json_fields = json::fields(
      json::field("expected_config_revision", &ProjectTargetUpsertCommandRequest::expected_config_revision),
      json::field("target_scheme", &ProjectTargetUpsertCommandRequest::target_scheme),
      json::field("target_host", &ProjectTargetUpsertCommandRequest::target_host),
      json::field("target_port", &ProjectTargetUpsertCommandRequest::target_port),
      json::field("tls_verify", &ProjectTargetUpsertCommandRequest::tls_verify),
      json::field("enabled", &ProjectTargetUpsertCommandRequest::enabled));
};

}  // namespace vuru::core::control_plane
