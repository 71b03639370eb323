#pragma once
// Asking the service for a public request ticket: the one call through which a developer's
// request obtains the ticket that lets it pass a project domain's public vuru.

#include <boost/asio/awaitable.hpp>

#include <string_view>

#include "core/api/public_request_ticket.hpp"
#include "core/auth/auth_manager.hpp"
#include "core/common/uuid.hpp"
#include "core/error/core_error.hpp"

namespace vuru::core::network_control {

// What the ticket is asked for.
struct PublicRequestTicketParts {
  Uuid project_id;
  Uuid domain_id;
  api::DeveloperRequestOrigin request_origin = api::DeveloperRequestOrigin::NETWORK_COMPOSER;
  std::string_view method;                 // as the caller wrote it
  std::string_view public_path_and_query;  // unchanged
  std::string_view body;                   // the decoded request body
};

// Checks the method (InvalidConfig "HTTP Method 格式无效") and the path (InvalidConfig "公网请求 Path
// 和 Query 格式无效") before anything is sent, then POSTs {domain_id, request_origin, the method in
// ASCII upper case, the path, the body's SHA-256 in lower-case hex, ENFORCE} through the session's
// authorised-request scheme (one refresh and repeat after a rejected token). The service's answer,
// or the token, REST or decoding error unchanged.
boost::asio::awaitable<CoreResult<api::PublicRequestTicketResponse>> create_public_request_ticket(
    auth::AuthManager& auth, PublicRequestTicketParts parts);

}  // namespace vuru::core::network_control
