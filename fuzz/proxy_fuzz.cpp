// The local routing proxy and the PAC server: the bytes a local program sends. First byte 0: a
// proxy request head through the proxy's own parser (http_io.hpp), then what every path does with
// it before any connection is made (the header limits and grouping, the target split, the Host
// rule, CONNECT admission against an empty route table, the WebSocket handshake checks). First
// byte 1: a request to the PAC server, which reads the head only.

#include <boost/beast/core/error.hpp>

#include "core/local_routing/pac.hpp"
#include "core/same_domain_routing/dispatch.hpp"
#include "core/same_domain_routing/forwarding.hpp"
#include "core/same_domain_routing/http_io.hpp"
#include "core/same_domain_routing/proxy_message.hpp"
#include "core/same_domain_routing/route_table.hpp"
#include "fuzz/fuzz_target.hpp"

namespace routing = vuru::core::same_domain_routing;

namespace {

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
  static const routing::LocalRouteTable table;
  if (head.method == "CONNECT") (void)routing::admit_connect(head, table);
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
