#pragma once
// The public request ticket: what the client asks the service for before it sends a developer's
// request to a project domain's public address, and the ticket the service answers with. The
// client presents the ticket, under the header the service names, on that one request.

#include <boost/asio/awaitable.hpp>

#include <array>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "core/api/api_client.hpp"
#include "core/capture/record.hpp"
#include "core/common/timestamp.hpp"
#include "core/common/uuid.hpp"
#include "core/json/json.hpp"

namespace vuru::core::api {

using capture::DeveloperRequestOrigin;

enum class IpPolicyBehavior { ENFORCE, DEVELOPER_AUTHORIZED_BYPASS };

}  // namespace vuru::core::api

template <>
struct vuru::core::json::EnumTraits<vuru::core::api::IpPolicyBehavior> {
  static constexpr std::array variants = {
      std::pair{vuru::core::api::IpPolicyBehavior::ENFORCE, std::string_view{"ENFORCE"}},
      std::pair{vuru::core::api::IpPolicyBehavior::DEVELOPER_AUTHORIZED_BYPASS,
                std::string_view{"DEVELOPER_AUTHORIZED_BYPASS"}}};
};

namespace vuru::core::api {

// The body of POST api/v1/projects/{project id}/public-request-tickets.
struct PublicRequestTicketRequest {
  Uuid domain_id;
  DeveloperRequestOrigin request_origin = DeveloperRequestOrigin::NETWORK_COMPOSER;
  std::string method;
  std::string public_path_and_query;
  std::string body_sha256;  // lower-case hex
  IpPolicyBehavior ip_policy_behavior = IpPolicyBehavior::ENFORCE;

  static constexpr std::string_view json_name = "PublicRequestTicketRequest";
  static constexpr auto json_fields = json::fields(
      json::field("domain_id", &PublicRequestTicketRequest::domain_id),
      json::field("request_origin", &PublicRequestTicketRequest::request_origin),
      json::field("method", &PublicRequestTicketRequest::method),
      json::field("public_path_and_query", &PublicRequestTicketRequest::public_path_and_query),
      json::field("body_sha256", &PublicRequestTicketRequest::body_sha256),
      json::field("ip_policy_behavior", &PublicRequestTicketRequest::ip_policy_behavior));
};

// Every member required; unknown members ignored, a repeated one refused.
struct PublicRequestTicketResponse {
  std::string ticket;
  std::string ticket_header;
  Uuid project_id;
  Uuid domain_id;
  Uuid developer_request_id;
  DeveloperRequestOrigin request_origin = DeveloperRequestOrigin::NETWORK_COMPOSER;
  IpPolicyBehavior ip_policy_behavior = IpPolicyBehavior::ENFORCE;
  Timestamp expires_at;

  static constexpr std::string_view json_name = "PublicRequestTicketResponse";
  static constexpr auto json_fields = json::fields(
      json::field("ticket", &PublicRequestTicketResponse::ticket),
      json::field("ticket_header", &PublicRequestTicketResponse::ticket_header),
      json::field("project_id", &PublicRequestTicketResponse::project_id),
      json::field("domain_id", &PublicRequestTicketResponse::domain_id),
      json::field("developer_request_id", &PublicRequestTicketResponse::developer_request_id),
      json::field("request_origin", &PublicRequestTicketResponse::request_origin),
      json::field("ip_policy_behavior", &PublicRequestTicketResponse::ip_policy_behavior),
      json::field("expires_at", &PublicRequestTicketResponse::expires_at));
};

// "api/v1/projects/<project id>/public-request-tickets".
std::string public_request_ticket_path(const Uuid& project_id);

// The request of the ticket exchange (POST, the path above); the caller supplies the token and
// the body.
ApiRequest public_request_ticket_request(const Uuid& project_id);

}  // namespace vuru::core::api
