#pragma once
// The public request ticket: what the client asks the service for before it sends a developer's
// request to a project domain's public address, and the ticket the service answers with. The
// client presents the ticket, under the header the service names, on that one request. Asking for
// it is the one call through which a developer's request obtains the ticket that lets it pass a
// project domain's public address.

#include <boost/asio/awaitable.hpp>

#include <array>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "core/api/api_client.hpp"
#include "core/auth/auth_manager.hpp"
#include "core/capture/record.hpp"
#include "core/common/timestamp.hpp"
#include "core/common/uuid.hpp"
#include "core/error/core_error.hpp"
#include "core/json/json.hpp"

namespace vuru::core::request_execution {

using capture::DeveloperRequestOrigin;

enum class IpPolicyBehavior { ENFORCE, DEVELOPER_AUTHORIZED_BYPASS };

}  // namespace vuru::core::request_execution

template <>
struct vuru::core::json::EnumTraits<vuru::core::request_execution::IpPolicyBehavior> {
  static constexpr std::array variants = {
      std::pair{vuru::core::request_execution::IpPolicyBehavior::ENFORCE, std::string_view{"ENFORCE"}},
      std::pair{vuru::core::request_execution::IpPolicyBehavior::DEVELOPER_AUTHORIZED_BYPASS,
                std::string_view{"DEVELOPER_AUTHORIZED_BYPASS"}}};
};

namespace vuru::core::request_execution {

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
api::ApiRequest public_request_ticket_request(const Uuid& project_id);

// What the ticket is asked for.
struct PublicRequestTicketParts {
  Uuid project_id;
  Uuid domain_id;
  DeveloperRequestOrigin request_origin = DeveloperRequestOrigin::NETWORK_COMPOSER;
  std::string_view method;                 // as the caller wrote it
  std::string_view public_path_and_query;  // unchanged
  std::string_view body;                   // the decoded request body
};

// Checks the method (InvalidConfig "HTTP Method 格式无效") and the path (InvalidConfig "公网请求 Path
// 和 Query 格式无效") before anything is sent, then POSTs {domain_id, request_origin, the method in
// ASCII upper case, the path, the body's SHA-256 in lower-case hex, ENFORCE} through the session's
// authorised-request scheme (one refresh and repeat after a rejected token). The service's answer,
// or the token, REST or decoding error unchanged.
boost::asio::awaitable<CoreResult<PublicRequestTicketResponse>> create_public_request_ticket(
    auth::AuthManager& auth, PublicRequestTicketParts parts);

}  // namespace vuru::core::request_execution
