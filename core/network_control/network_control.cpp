/*
 * Turns domain access policy, IP rule and project history operations into authorised REST
 * requests, and holds the input bounds and trimming they rely on. An operation builds its path
 * from the identifiers, checks and normalises what the caller supplied, then awaits the session
 * service held by the passed service object. A failed check ends the coroutine with that check's
 * error before a request is built. Writes to the policy or its rules carry the revision the caller
 * expects, in the body or, for a deletion, in the query.
 */
#include "core/network_control/network_control.hpp"

#include <utility>

#include "core/common/text.hpp"
#include "core/network_control/rule_checks.hpp"

namespace vuru::core::network_control {
namespace {

using boost::asio::awaitable;

std::string domain_path(Uuid project_id, Uuid domain_id) {
  return "api/v1/projects/" + project_id.to_string() + "/domains/" + domain_id.to_string();
}

std::string rules_path(Uuid project_id, Uuid domain_id) { return domain_path(project_id, domain_id) + "/ip-rules"; }

// The limit is bounded here, so both history lists get the same range: 0 is sent as 1 and 500 as
// 100. A cursor that is present but empty is still added; only an absent one is left out.
api::QueryPairs page_query(const std::optional<std::string>& cursor, std::uint32_t limit) {
  api::QueryPairs query;
  query.emplace_back("limit", std::to_string(bounded_page_limit(limit)));
  if (cursor) query.emplace_back("cursor", *cursor);
  return query;
}

}  // namespace

// An empty connector is replaced by connect_local_target, so connector() gives a callable target
// even when the argument is omitted. The test runs before the move, and only the chosen branch is
// evaluated.
NetworkControlService::NetworkControlService(std::shared_ptr<auth::AuthManager> auth, TcpConnector connector)
    : auth_{std::move(auth)}, connector_{connector ? std::move(connector) : TcpConnector{connect_local_target}} {}

std::uint32_t bounded_page_limit(std::uint32_t limit) noexcept {
  if (limit == 0) return 1;
  return limit >= kMaxPageLimit ? kMaxPageLimit : limit;
}

// The bounds are compared while the value is still unsigned 64-bit. A huge input therefore becomes
// 10000 instead of turning negative in the signed cast; 100 becomes 250 and 3000 stays 3000.
std::chrono::milliseconds clamped_probe_timeout(std::uint64_t timeout_ms) noexcept {
  if (timeout_ms <= kMinProbeTimeoutMs) return std::chrono::milliseconds(kMinProbeTimeoutMs);
  if (timeout_ms >= kMaxProbeTimeoutMs) return std::chrono::milliseconds(kMaxProbeTimeoutMs);
  return std::chrono::milliseconds(static_cast<std::int64_t>(timeout_ms));
}

std::optional<std::string> trim_optional_text(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  // The view points into the by-value parameter, so the result has to be copied into its own
  // string before the function returns.
  const std::string_view trimmed = trim_unicode_whitespace(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The coroutine keeps only a reference to the service, so the caller must keep that object alive
// until the awaited result arrives. The identifiers are copied into the coroutine frame. The same
// holds for the operations below.
awaitable<CoreResult<DomainIpPolicyResponse>> get_domain_access_policy(const Service& service, Uuid project_id,
                                                                       Uuid domain_id) {
  api::ApiRequest request = api::ApiRequest::of("GET", domain_path(project_id, domain_id) + "/access-policy");
  co_return co_await service.auth()->authorized_json<DomainIpPolicyResponse>(std::move(request));
}

awaitable<CoreResult<DomainIpPolicyResponse>> update_domain_access_policy(const Service& service, Uuid project_id,
                                                                          Uuid domain_id,
                                                                          std::uint64_t expected_revision,
                                                                          std::uint32_t ip_mode) {
  auto mode = parse_domain_ip_mode(ip_mode);
  if (!mode) co_return std::move(mode).error();
  // The body takes the parsed mode converted back to its number, not the raw argument, so only a
  // value the parser accepted is sent.
  const control_plane::DomainIpPolicyUpdateBody body{expected_revision, static_cast<std::uint32_t>(*mode)};
  api::ApiRequest request = api::ApiRequest::of("PUT", domain_path(project_id, domain_id) + "/access-policy");
  co_return co_await service.auth()->authorized_json<DomainIpPolicyResponse>(std::move(request), body);
}

awaitable<CoreResult<DomainIpRuleListResponse>> list_domain_ip_rules(const Service& service, Uuid project_id,
                                                                     Uuid domain_id) {
  api::ApiRequest request = api::ApiRequest::of("GET", rules_path(project_id, domain_id));
  co_return co_await service.auth()->authorized_json<DomainIpRuleListResponse>(std::move(request));
}

awaitable<CoreResult<DomainIpRuleResponse>> create_domain_ip_rule(const Service& service, Uuid project_id,
                                                                  Uuid domain_id,
                                                                  DomainRuleCreateCommandRequest request) {
  // The type is checked first, so a request with both a bad type and a bad address reports the
  // type error.
  if (auto type = validate_ip_rule_type(request.rule_type); !type) co_return std::move(type).error();
  auto cidr = checked_ip_rule_cidr(request.cidr);
  if (!cidr) co_return std::move(cidr).error();
  control_plane::DomainIpRuleCreateBody body;
  body.expected_policy_revision = request.expected_policy_revision;
  body.rule_type = request.rule_type;
  body.cidr = std::move(cidr).value();
  // Text such as "  office " is sent as "office", while a blank description becomes no value.
  body.description = trim_optional_text(std::move(request.description));
  body.enabled = request.enabled;
  body.expires_at = request.expires_at;
  api::ApiRequest rest = api::ApiRequest::of("POST", rules_path(project_id, domain_id));
  co_return co_await service.auth()->authorized_json<DomainIpRuleResponse>(std::move(rest), body);
}

// Unlike creation, this neither checks a rule type nor puts one in the body.
awaitable<CoreResult<DomainIpRuleResponse>> update_domain_ip_rule(const Service& service, Uuid project_id,
                                                                  Uuid domain_id, Uuid rule_id,
                                                                  DomainRuleUpdateCommandRequest request) {
  auto cidr = checked_ip_rule_cidr(request.cidr);
  if (!cidr) co_return std::move(cidr).error();
  control_plane::DomainIpRuleUpdateBody body;
  body.expected_policy_revision = request.expected_policy_revision;
  body.cidr = std::move(cidr).value();
  body.description = trim_optional_text(std::move(request.description));
  body.enabled = request.enabled;
  body.expires_at = request.expires_at;
  api::ApiRequest rest = api::ApiRequest::of("PATCH", rules_path(project_id, domain_id) + "/" + rule_id.to_string());
  co_return co_await service.auth()->authorized_json<DomainIpRuleResponse>(std::move(rest), body);
}

awaitable<CoreResult<void>> delete_domain_ip_rule(const Service& service, Uuid project_id, Uuid domain_id, Uuid rule_id,
                                                  std::uint64_t expected_policy_revision) {
  api::ApiRequest request = api::ApiRequest::of("DELETE", rules_path(project_id, domain_id) + "/" + rule_id.to_string());
  // The expected revision travels as a query parameter because this request is sent without a
  // body.
  request.query.emplace_back("expected_policy_revision", std::to_string(expected_policy_revision));
  co_return co_await service.auth()->authorized_no_content(std::move(request));
}

awaitable<CoreResult<ProjectActivationEventListResponse>> list_project_activation_events(
    const Service& service, Uuid project_id, std::optional<std::string> cursor, std::uint32_t limit) {
  api::ApiRequest request = api::ApiRequest::of("GET", "api/v1/projects/" + project_id.to_string() + "/activation-events");
  // This assignment replaces the request's whole query, so any further parameter has to be added
  // after it.
  request.query = page_query(cursor, limit);
  co_return co_await service.auth()->authorized_json<ProjectActivationEventListResponse>(std::move(request));
}

awaitable<CoreResult<ProjectDeviceHistoryListResponse>> list_project_device_history(
    const Service& service, Uuid project_id, std::optional<std::string> cursor, std::uint32_t limit) {
  api::ApiRequest request = api::ApiRequest::of("GET", "api/v1/projects/" + project_id.to_string() + "/device-history");
  request.query = page_query(cursor, limit);
  co_return co_await service.auth()->authorized_json<ProjectDeviceHistoryListResponse>(std::move(request));
}

}  // namespace vuru::core::network_control
