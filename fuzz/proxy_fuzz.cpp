// The local routing proxy and the PAC server: the bytes a local program sends. First byte 0: a
// proxy request head through the proxy's own parser (http_io.hpp), then what every path does with
// it before any connection is made (the header limits and grouping, the target split, the Host
// rule, CONNECT admission against a table of one route, the WebSocket handshake checks). First
// byte 1: a request to the PAC server, which reads the head only.

#include <boost/beast/core/error.hpp>

#include <variant>
#include <vector>

#include "core/common/uuid.hpp"
#include "core/local_routing/pac.hpp"
#include "core/same_domain_routing/dispatch.hpp"
#include "core/same_domain_routing/forwarding.hpp"
#include "core/same_domain_routing/http_io.hpp"
#include "core/same_domain_routing/proxy_message.hpp"
#include "core/same_domain_routing/route.hpp"
#include "core/same_domain_routing/route_table.hpp"
#include "fuzz/fuzz_target.hpp"

namespace routing = vuru::core::same_domain_routing;

namespace {

constexpr std::string_view kRoutedHost = "api.fuzz.test";

// One route, so that admission can accept as well as refuse.
const routing::LocalRouteTable& routed_table() {
  static routing::LocalRouteTable table;
  static const bool filled = [] {
    const auto id = [](std::uint8_t tag) {
      vuru::core::Uuid::Bytes bytes{};
      bytes[6] = 0x40;
      bytes[8] = 0x80;
      bytes[15] = tag;
      return vuru::core::Uuid(bytes);
    };
    auto route = routing::SameDomainRoute::create(id(1), id(2), id(3), 1, 1, kRoutedHost, "", 1, std::nullopt, false,
                                                  "127.0.0.1", 3000, true,
                                                  routing::RouteTlsIdentity{{"leaf", "ca"}, "key"});
    VURU_FUZZ_CHECK(route.has_value());
    std::vector<routing::SameDomainRoute> routes;
    routes.push_back(std::move(*route));
    return table.replace_routes(std::move(routes)).has_value();
  }();
  VURU_FUZZ_CHECK(filled);
  return table;
}

void proxy_request(std::string_view bytes) {
  routing::detail::RequestParser parser;
  routing::detail::configure_parser(parser);
  parser.eager(false);
  boost::system::error_code ec;
  parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
  if (ec || !parser.is_header_done()) {
    // Every refused head has its answer or ends the connection quietly.
    (void)routing::detail::head_refusal(ec);
    return;
  }
  const routing::ProxyRequestHead head = routing::detail::request_head(parser.get());
  if (routing::check_request_header_limits(head.headers)) {
    const routing::HeaderPairs grouped = routing::header_pairs(head.headers);
    VURU_FUZZ_CHECK(grouped.size() <= head.headers.size());
  }
  (void)routing::split_request_target(head.target);
  (void)routing::proxy_request_host(head);
  if (head.method == "CONNECT") {
    // An admitted CONNECT names the one routed host, on port 443.
    const routing::ConnectDecision decision = routing::admit_connect(head, routed_table());
    if (const auto* admitted = std::get_if<routing::RouteLookup>(&decision)) {
      VURU_FUZZ_CHECK(admitted->route->hostname == kRoutedHost);
    }
  }
  if (routing::is_websocket_upgrade_request(head)) (void)routing::validate_websocket_handshake(head);
}

void pac_request(std::string_view received) {
  namespace lr = vuru::core::local_routing;
  const std::string_view head = lr::pac_request_head(received);
  // The head is a prefix that ends at the first empty line, never past it.
  VURU_FUZZ_CHECK(received.starts_with(head));
  const auto blank = received.find("\r\n\r\n");
  VURU_FUZZ_CHECK(blank == std::string_view::npos ? head.size() == received.size() : head.size() == blank + 4);
  if (lr::is_allowed_pac_host_header(head)) VURU_FUZZ_CHECK(head.ends_with("\r\n\r\n"));
  (void)lr::is_pac_request_line(head, "/pac/fuzz-token/proxy.pac");
}

}  // namespace

VURU_FUZZ_TARGET(proxy) {
  if (size == 0) return 0;
  const std::string_view bytes = vuru::fuzz::as_text(data + 1, size - 1);
  if (data[0] == 0) proxy_request(bytes);
  if (data[0] == 1) pac_request(bytes);
  return 0;
}
