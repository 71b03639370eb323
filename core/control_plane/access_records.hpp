#pragma once
// The project activation event record, the bodies of the domain IP rule and policy changes, and two
// small enumerations written as JSON texts. All are written compactly with every member in the order
// shown (a member without a value as null); the event reads back with the same members (a member that
// may be null may also be absent). The service's rule and policy answers are in
// core/network_control/records.hpp.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "core/common/timestamp.hpp"
#include "core/common/uuid.hpp"
#include "core/json/json.hpp"

namespace vuru::core::control_plane {

// One event of a project's activation history.
struct ProjectActivationEventResponse {
  std::uint64_t id = 0;  // a number, not a UUID
  Uuid project_id;
  std::uint32_t event_type = 0;  // the service's numbering
  std::optional<Uuid> from_device_id;
  std::optional<Uuid> to_device_id;
  std::optional<std::string> from_device_name;
  std::optional<std::string> to_device_name;
  std::uint64_t activation_generation = 0;
  std::uint64_t config_revision = 0;
  std::optional<std::string> reason_code;
  std::optional<std::string> error_code;
  Timestamp occurred_at;

  friend bool operator==(const ProjectActivationEventResponse&, const ProjectActivationEventResponse&) = default;

  static constexpr std::string_view json_name = "ProjectActivationEventResponse";
  static constexpr auto json_fields = json::fields(
      json::field("id", &ProjectActivationEventResponse::id),
      json::field("project_id", &ProjectActivationEventResponse::project_id),
      json::field("event_type", &ProjectActivationEventResponse::event_type),
      json::field("from_device_id", &ProjectActivationEventResponse::from_device_id),
      json::field("to_device_id", &ProjectActivationEventResponse::to_device_id),
      json::field("from_device_name", &ProjectActivationEventResponse::from_device_name),
      json::field("to_device_name", &ProjectActivationEventResponse::to_device_name),
      json::field("activation_generation", &ProjectActivationEventResponse::activation_generation),
      json::field("config_revision", &ProjectActivationEventResponse::config_revision),
      json::field("reason_code", &ProjectActivationEventResponse::reason_code),
      json::field("error_code", &ProjectActivationEventResponse::error_code),
      json::field("occurred_at", &ProjectActivationEventResponse::occurred_at));
};

// The three domain access changes are each one record under two names: the body sent to the
// service here, and the `request` of the command in core/network_control/records.hpp. A record's
// name stands in the texts of its read errors, so each keeps its own.

// POST api/v1/projects/{project id}/domains/{domain id}/ip-rules
template <const std::string_view& Name>
struct DomainIpRuleCreate {
  std::uint64_t expected_policy_revision = 0;
  std::uint32_t rule_type = 0;
  std::string cidr;
  std::optional<std::string> description;
  bool enabled = false;
  std::optional<Timestamp> expires_at;

  static constexpr std::string_view json_name = Name;
  static constexpr auto json_fields = json::fields(
      json::field("expected_policy_revision", &DomainIpRuleCreate::expected_policy_revision),
      json::field("rule_type", &DomainIpRuleCreate::rule_type), json::field("cidr", &DomainIpRuleCreate::cidr),
      json::field("description", &DomainIpRuleCreate::description), json::field("enabled", &DomainIpRuleCreate::enabled),
      json::field("expires_at", &DomainIpRuleCreate::expires_at));
};

// The same path followed by /{rule id}: no rule_type, a change never alters the rule's type.
template <const std::string_view& Name>
struct DomainIpRuleUpdate {
  std::uint64_t expected_policy_revision = 0;
  std::string cidr;
  std::optional<std::string> description;
  bool enabled = false;
  std::optional<Timestamp> expires_at;

  static constexpr std::string_view json_name = Name;
  static constexpr auto json_fields = json::fields(
      json::field("expected_policy_revision", &DomainIpRuleUpdate::expected_policy_revision),
      json::field("cidr", &DomainIpRuleUpdate::cidr), json::field("description", &DomainIpRuleUpdate::description),
      json::field("enabled", &DomainIpRuleUpdate::enabled), json::field("expires_at", &DomainIpRuleUpdate::expires_at));
};

// api/v1/projects/{project id}/domains/{domain id}/access-policy
template <const std::string_view& Name>
struct DomainIpPolicyUpdate {
  std::uint64_t expected_revision = 0;
  std::uint32_t ip_mode = 0;

  static constexpr std::string_view json_name = Name;
  static constexpr auto json_fields = json::fields(json::field("expected_revision", &DomainIpPolicyUpdate::expected_revision),
                                                   json::field("ip_mode", &DomainIpPolicyUpdate::ip_mode));
};

inline constexpr std::string_view kDomainIpRuleCreateBodyName = "DomainIpRuleCreateBody";
inline constexpr std::string_view kDomainIpRuleUpdateBodyName = "DomainIpRuleUpdateBody";
inline constexpr std::string_view kDomainIpPolicyUpdateBodyName = "DomainIpPolicyUpdateBody";
using DomainIpRuleCreateBody = DomainIpRuleCreate<kDomainIpRuleCreateBodyName>;
using DomainIpRuleUpdateBody = DomainIpRuleUpdate<kDomainIpRuleUpdateBodyName>;
using DomainIpPolicyUpdateBody = DomainIpPolicyUpdate<kDomainIpPolicyUpdateBodyName>;

// How a public request ticket treats the domain's IP access policy (member ip_policy_behavior).
enum class IpPolicyBehavior { enforce, developer_authorized_bypass };

// The status member of the project_tree_sync report of every control-plane change result.
enum class ProjectTreeSyncStatus {
  synchronized,  // the tree was fetched again and stored after the write
  skipped,       // kept for its place in the vocabulary; no operation reports it
  failed,        // the write succeeded, fetching the tree again did not
};

}  // namespace vuru::core::control_plane

template <>
struct vuru::core::json::EnumTraits<vuru::core::control_plane::IpPolicyBehavior> {
  using E = vuru::core::control_plane::IpPolicyBehavior;
  static constexpr std::array variants = {std::pair{E::enforce, std::string_view{"ENFORCE"}},
                                          std::pair{E::developer_authorized_bypass,
                                                    std::string_view{"DEVELOPER_AUTHORIZED_BYPASS"}}};
};

template <>
struct vuru::core::json::EnumTraits<vuru::core::control_plane::ProjectTreeSyncStatus> {
  using E = vuru::core::control_plane::ProjectTreeSyncStatus;
  static constexpr std::array variants = {std::pair{E::synchronized, std::string_view{"synchronized"}},
                                          std::pair{E::skipped, std::string_view{"skipped"}},
                                          std::pair{E::failed, std::string_view{"failed"}}};
};
