#pragma once
// What the controlled proxy decides for one request, on plain types: the CONNECT admission (only an
// exact routed hostname on port 443), the plain-HTTP proxy dispatch, and the handler of requests
// inside a terminated tunnel (Host check, forwarding, or the WebSocket branch).

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <variant>

#include "core/same_domain_routing/answer_budget.hpp"
#include "core/same_domain_routing/connection_limits.hpp"
#include "core/same_domain_routing/forwarding.hpp"
#include "core/same_domain_routing/proxy_message.hpp"
#include "core/same_domain_routing/route_table.hpp"
#include "core/sync/cancellation.hpp"

namespace vuru::core::tunnel_ws {
class LocalWebSocket;
}

namespace vuru::core::same_domain_routing {

// What each connection and request handler holds.
struct ProxyServiceContext {
  std::shared_ptr<LocalRouteTable> route_table;
  LocalForwardContext forward;
  sync::CancellationToken shutdown;
  ConnectionLimits limits;
  std::shared_ptr<AnswerBudget> answers;  // never null
};

// A refusal, or the admitted route with its token.
using ConnectDecision = std::variant<ProxyResponse, RouteLookup>;
ConnectDecision admit_connect(const ProxyRequestHead& request, const LocalRouteTable& table);

// A request that is not a CONNECT, sent to the proxy for an http URL. `held`, when given, counts
// the local answer (ForwardRequest::held_answer); `browser`, when given, is watched while it is
// forwarded (ForwardRequest::browser).
boost::asio::awaitable<ProxyResponse> handle_proxy_request(ProxyRequestHead request, RequestBodyReader* body,
                                                           ProxyServiceContext context,
                                                           const AnswerBudget::HeldAnswer* held = nullptr,
                                                           BrowserSide* browser = nullptr);

// Built once per tunnel after its TLS handshake.
struct InterceptContext {
  std::string hostname;
  SharedRoute route;
  sync::CancellationToken route_token;
  sync::CancellationToken shutdown;
  LocalForwardContext forward;
};

// An admitted WebSocket upgrade: the 101's fields in order, the open local connection, and the
// route child token the relay watches.
struct WebSocketUpgrade {
  HeaderPairs response_headers;
  std::shared_ptr<tunnel_ws::LocalWebSocket> local;
  sync::CancellationToken route_child;
  SharedRoute route;
};
using InterceptOutcome = std::variant<ProxyResponse, WebSocketUpgrade>;

boost::asio::awaitable<InterceptOutcome> handle_intercepted_request(ProxyRequestHead request, RequestBodyReader* body,
                                                                    InterceptContext context,
                                                                    const AnswerBudget::HeldAnswer* held = nullptr,
                                                                    BrowserSide* browser = nullptr);

// GET with Upgrade "websocket" and a Connection list naming "upgrade" (first values only).
bool is_websocket_upgrade_request(const ProxyRequestHead& request);
// The trimmed Sec-WebSocket-Key, or the 400 text.
Result<std::string, Refusal> validate_websocket_handshake(const ProxyRequestHead& request);
// The Sec-WebSocket-Accept of a key (RFC 6455).
std::string websocket_accept_value(std::string_view key);
// The 101's fields: Connection, Upgrade, Sec-WebSocket-Accept, the subprotocol, then the local
// server's headers without the handshake's own; or the 502 text.
Result<HeaderPairs, std::string> websocket_upgrade_response(std::string_view key,
                                                            const std::optional<std::string>& subprotocol,
                                                            const HeaderPairs& local_headers);

}  // namespace vuru::core::same_domain_routing
