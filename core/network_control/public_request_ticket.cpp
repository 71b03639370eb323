/*
 * Builds the body of a ticket request from the caller's parts and sends it through the session,
 * ending at the first check that fails. The parts hold views, so the text behind them must stay
 * alive until the body has been filled in.
 */
#include "core/network_control/public_request_ticket.hpp"

#include "core/common/text.hpp"
#include "core/request_execution/composer.hpp"

namespace vuru::core::network_control {

boost::asio::awaitable<CoreResult<api::PublicRequestTicketResponse>> create_public_request_ticket(
    auth::AuthManager& auth, PublicRequestTicketParts parts) {
  if (auto checked = request_execution::validate_method(parts.method); !checked) co_return std::move(checked).error();
  if (auto checked = request_execution::validate_path_and_query(parts.public_path_and_query); !checked) {
    co_return std::move(checked).error();
  }
  api::PublicRequestTicketRequest body;
  body.domain_id = parts.domain_id;
  body.request_origin = parts.request_origin;
  // The method the request is sent with: trimmed, as the composer sends it.
  body.method = std::string(trim_unicode_whitespace(parts.method));
  // Only ASCII letters change, whatever the locale: " get " is trimmed above and goes out as
  // "GET".
  for (char& c : body.method)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  body.public_path_and_query = std::string(parts.public_path_and_query);
  // Only the digest goes into the ticket request, not the body's bytes.
  body.body_sha256 = request_execution::sha256_hex(parts.body);
  body.ip_policy_behavior = api::IpPolicyBehavior::ENFORCE;
  api::ApiRequest request = api::public_request_ticket_request(parts.project_id);
  co_return co_await auth.authorized_json<api::PublicRequestTicketResponse>(std::move(request), body);
}

}  // namespace vuru::core::network_control
