/*
 * Turns the caller's description of a request into a ticket request and sends it over the
 * session's authorised JSON call. The body itself is not sent, only its hash.
 */
#include "core/request_execution/public_request_ticket.hpp"

#include "core/common/ascii.hpp"
#include "core/common/sha256.hpp"
#include "core/common/text.hpp"
#include "core/request_execution/composer.hpp"

namespace vuru::core::request_execution {

std::string public_request_ticket_path(const Uuid& project_id) {
  return "api/v1/projects/" + project_id.to_string() + "/public-request-tickets";
}

api::ApiRequest public_request_ticket_request(const Uuid& project_id) {
  api::ApiRequest request;
  request.method = "POST";
  request.path = public_request_ticket_path(project_id);
  return request;
}

// The parts hold views and an awaitable runs only once it is started, so the viewed text must
// still be alive then. All of it is copied or hashed before the call is awaited.
boost::asio::awaitable<CoreResult<PublicRequestTicketResponse>> create_public_request_ticket(
    auth::AuthManager& auth, PublicRequestTicketParts parts) {
  if (auto checked = validate_method(parts.method); !checked) co_return std::move(checked).error();
  if (auto checked = validate_path_and_query(parts.public_path_and_query); !checked) {
    co_return std::move(checked).error();
  }
  PublicRequestTicketRequest body;
  body.domain_id = parts.domain_id;
  body.request_origin = parts.request_origin;
  // The method the request is sent with: trimmed, as the composer sends it.
  body.method = ascii_upper(trim_unicode_whitespace(parts.method));
  body.public_path_and_query = std::string(parts.public_path_and_query);
  // An empty body is hashed like any other, so the field is filled either way.
  body.body_sha256 = sha256_hex(parts.body);
  body.ip_policy_behavior = IpPolicyBehavior::ENFORCE;
  api::ApiRequest request = public_request_ticket_request(parts.project_id);
  co_return co_await auth.authorized_json<PublicRequestTicketResponse>(std::move(request), body);
}

}  // namespace vuru::core::request_execution
