#pragma once
// The records, requests and pages of the domain access, rule and project history commands and of
// the target probe (the activation event record and the change bodies are in
// core/control_plane/access_records.hpp). Every type is written compactly with its members in the
// order shown, a member without a value as null; service answers are read with members of other
// names ignored and a repeated member refused.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/common/timestamp.hpp"
#include "core/common/uuid.hpp"
#include "core/control_plane/access_records.hpp"
#include "core/json/json.hpp"

namespace vuru::core::network_control {

using control_plane::ProjectActivationEventResponse;

// One IP or CIDR access rule of a domain's policy, as the service answers it. `expires_at` must be
// present as a key even when it is null.
struct DomainIpRuleResponse {
  Uuid id;
  Uuid policy_id;
  std::uint32_t rule_type = 0;   // the service's numbering
  std::uint32_t ip_version = 0;  // the service's numbering
  std::string cidr;
  std::optional<std::string> description;
  bool enabled = false;
  std::optional<Timestamp> expires_at;
  Timestamp created_at;
  Timestamp updated_at;

  static constexpr std::string_view json_name = "DomainIpRuleResponse";
  static constexpr auto json_fields = json::fields(
      json::field("id", &DomainIpRuleResponse::id), json::field("policy_id", &DomainIpRuleResponse::policy_id),
      json::field("rule_type", &DomainIpRuleResponse::rule_type),
      json::field("ip_version", &DomainIpRuleResponse::ip_version), json::field("cidr", &DomainIpRuleResponse::cidr),
      json::field("description", &DomainIpRuleResponse::description),
      json::field("enabled", &DomainIpRuleResponse::enabled),
      json::field("expires_at", &DomainIpRuleResponse::expires_at, json::nullable_required),
      json::field("created_at", &DomainIpRuleResponse::created_at),
      json::field("updated_at", &DomainIpRuleResponse::updated_at));
};

// The IP access policy of one domain. `created_at` and `updated_at` must be present as keys even
// when they are null; `id` may be absent.
struct DomainIpPolicyResponse {
  std::optional<Uuid> id;
  Uuid project_id;
  Uuid domain_id;
  bool enabled = false;
  std::uint32_t ip_mode = 0;   // passed on unchanged, whatever the code
  std::uint64_t revision = 0;  // sent back as expected_revision / expected_policy_revision
  std::optional<Timestamp> created_at;
  std::optional<Timestamp> updated_at;

  static constexpr std::string_view json_name = "DomainIpPolicyResponse";
  static constexpr auto json_fields = json::fields(
      json::field("id", &DomainIpPolicyResponse::id), json::field("project_id", &DomainIpPolicyResponse::project_id),
      json::field("domain_id", &DomainIpPolicyResponse::domain_id),
      json::field("enabled", &DomainIpPolicyResponse::enabled), json::field("ip_mode", &DomainIpPolicyResponse::ip_mode),
      json::field("revision", &DomainIpPolicyResponse::revision),
      json::field("created_at", &DomainIpPolicyResponse::created_at, json::nullable_required),
      json::field("updated_at", &DomainIpPolicyResponse::updated_at, json::nullable_required));
};

// The `request`s of domain_access_update, domain_rule_create and domain_rule_update: the members
// of the change bodies (core/control_plane/access_records.hpp) under their own names.
inline constexpr std::string_view kDomainPolicyUpdateCommandRequestName = "DomainPolicyUpdateCommandRequest";
inline constexpr std::string_view kDomainRuleCreateCommandRequestName = "DomainRuleCreateCommandRequest";
inline constexpr std::string_view kDomainRuleUpdateCommandRequestName = "DomainRuleUpdateCommandRequest";
using DomainPolicyUpdateCommandRequest = control_plane::DomainIpPolicyUpdate<kDomainPolicyUpdateCommandRequestName>;
using DomainRuleCreateCommandRequest = control_plane::DomainIpRuleCreate<kDomainRuleCreateCommandRequestName>;
using DomainRuleUpdateCommandRequest = control_plane::DomainIpRuleUpdate<kDomainRuleUpdateCommandRequestName>;

// The answer of the rule list: the domain's policy beside its rules, in the service's order.
struct DomainIpRuleListResponse {
  DomainIpPolicyResponse policy;
  std::vector<DomainIpRuleResponse> items;

  static constexpr std::string_view json_name = "DomainIpRuleListResponse";
  static constexpr auto json_fields = json::fields(json::field("policy", &DomainIpRuleListResponse::policy),
                                                   json::field("items", &DomainIpRuleListResponse::items));
};

// One page of a project's activation events.
struct ProjectActivationEventListResponse {
  std::vector<ProjectActivationEventResponse> items;
  std::optional<std::string> next_cursor;

  static constexpr std::string_view json_name = "ProjectActivationEventListResponse";
  static constexpr auto json_fields =
      json::fields(json::field("items", &ProjectActivationEventListResponse::items),
                   json::field("next_cursor", &ProjectActivationEventListResponse::next_cursor));
};

// The history of one device in one project.
struct ProjectDeviceHistoryResponse {
  Uuid id;
  Uuid project_id;
  std::optional<Uuid> device_id;
  std::string device_name;
  std::optional<std::string> platform;
  Timestamp first_activated_at;
  Timestamp last_activated_at;
  std::uint64_t activation_count = 0;
  std::uint64_t takeover_in_count = 0;
  std::uint64_t takeover_out_count = 0;
  std::uint64_t stop_count = 0;
  std::uint64_t last_generation = 0;
  std::uint32_t device_state = 0;  // the service's numbering
  std::optional<Timestamp> revoked_at;  // the key is required, null gives none
  std::optional<Timestamp> purged_at;   // the key is required, null gives none

  static constexpr std::string_view json_name = "ProjectDeviceHistoryResponse";
  static constexpr auto json_fields = json::fields(
      json::field("id", &ProjectDeviceHistoryResponse::id),
      json::field("project_id", &ProjectDeviceHistoryResponse::project_id),
      json::field("device_id", &ProjectDeviceHistoryResponse::device_id),
      json::field("device_name", &ProjectDeviceHistoryResponse::device_name),
      json::field("platform", &ProjectDeviceHistoryResponse::platform),
      json::field("first_activated_at", &ProjectDeviceHistoryResponse::first_activated_at),
      json::field("last_activated_at", &ProjectDeviceHistoryResponse::last_activated_at),
      json::field("activation_count", &ProjectDeviceHistoryResponse::activation_count),
      json::field("takeover_in_count", &ProjectDeviceHistoryResponse::takeover_in_count),
      json::field("takeover_out_count", &ProjectDeviceHistoryResponse::takeover_out_count),
      json::field("stop_count", &ProjectDeviceHistoryResponse::stop_count),
      json::field("last_generation", &ProjectDeviceHistoryResponse::last_generation),
      json::field("device_state", &ProjectDeviceHistoryResponse::device_state),
      json::field("revoked_at", &ProjectDeviceHistoryResponse::revoked_at, json::nullable_required),
      json::field("purged_at", &ProjectDeviceHistoryResponse::purged_at, json::nullable_required));
};

// One page of a project's device history.
struct ProjectDeviceHistoryListResponse {
  std::vector<ProjectDeviceHistoryResponse> items;
  std::optional<std::string> next_cursor;

  static constexpr std::string_view json_name = "ProjectDeviceHistoryListResponse";
  static constexpr auto json_fields =
      json::fields(json::field("items", &ProjectDeviceHistoryListResponse::items),
                   json::field("next_cursor", &ProjectDeviceHistoryListResponse::next_cursor));
};

// The `request` of target_probe; timeout_ms none means 3000.
struct TargetProbeCommandRequest {
  std::uint32_t target_scheme = 0;
  std::string target_host;
  std::uint16_t target_port = 0;
  std::optional<std::uint64_t> timeout_ms;

  static constexpr std::string_view json_name = "TargetProbeCommandRequest";
  static constexpr auto json_fields =
      json::fields(json::field("target_scheme", &TargetProbeCommandRequest::target_scheme),
                   json::field("target_host", &TargetProbeCommandRequest::target_host),
                   json::field("target_port", &TargetProbeCommandRequest::target_port),
                   json::field("timeout_ms", &TargetProbeCommandRequest::timeout_ms));
};

struct TargetProbeResult {
  bool reachable = false;
  std::uint32_t target_scheme = 0;
  std::string target_host;
  std::uint16_t target_port = 0;
  std::uint64_t duration_ms = 0;
  std::string message;

  static constexpr std::string_view json_name = "TargetProbeResult";
  static constexpr auto json_fields = json::fields(
      json::field("reachable", &TargetProbeResult::reachable),
      json::field("target_scheme", &TargetProbeResult::target_scheme),
      json::field("target_host", &TargetProbeResult::target_host),
      json::field("target_port", &TargetProbeResult::target_port),
      json::field("duration_ms", &TargetProbeResult::duration_ms), json::field("message", &TargetProbeResult::message));
};

}  // namespace vuru::core::network_control
