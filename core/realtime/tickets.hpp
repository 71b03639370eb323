#pragma once
// Connection tickets: the request body, the service's answer, its checks, and the connect URL the
// ticket goes into. The ticket is a credential: neither it nor the connect URL's query is logged.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "core/common/timestamp.hpp"
#include "core/error/core_error.hpp"
#include "core/json/json.hpp"
#include "core/net/url.hpp"

namespace vuru::core::realtime {

inline constexpr std::string_view kTicketPath = "api/v1/realtime/connection-tickets";

struct RealtimeConnectionTicketRequest {
  std::uint32_t protocol_version = 1;
  static constexpr std::string_view json_name = "RealtimeConnectionTicketRequest";
  static constexpr auto json_fields =
      json::fields(json::field("protocol_version", &RealtimeConnectionTicketRequest::protocol_version));
};

struct RealtimeConnectionTicketResponse {
  std::string ticket;
  std::string connect_url;
  std::uint32_t protocol_version = 0;
  Timestamp expires_at;
  static constexpr std::string_view json_name = "RealtimeConnectionTicketResponse";
  static constexpr auto json_fields =
      json::fields(json::field("ticket", &RealtimeConnectionTicketResponse::ticket),
                   json::field("connect_url", &RealtimeConnectionTicketResponse::connect_url),
                   json::field("protocol_version", &RealtimeConnectionTicketResponse::protocol_version),
                   json::field("expires_at", &RealtimeConnectionTicketResponse::expires_at));
};

// Protocol version, then a non-blank ticket, then an expiry strictly after `now`.
CoreResult<void> validate_ticket(const RealtimeConnectionTicketResponse& answer, const Timestamp& now);

// The connect URL: `realtime_url`'s endpoint (scheme, host, port, path; no credentials or
// fragment) with exactly the query pair ticket=<ticket>.
CoreResult<net::Url> resolve_connect_url(const net::Url& realtime_url, const RealtimeConnectionTicketResponse& answer);

}  // namespace vuru::core::realtime
