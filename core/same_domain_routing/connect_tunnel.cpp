// The tunnel of an admitted CONNECT: TLS terminated with the route's leaf certificate, then
// HTTP/1.1 on the decrypted stream, every request through the intercepted-request handler.

#include <openssl/ssl.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/log/log.hpp"
#include "core/same_domain_routing/http_io.hpp"
#include "core/tunnel_http/exact_domain_tls.hpp"

namespace vuru::core::same_domain_routing::detail {
namespace {

using namespace asio::experimental::awaitable_operators;
constexpr auto tunnel_as_tuple = asio::as_tuple(asio::use_awaitable);

void tunnel_event(log::Level level, std::string_view message, std::string error, const std::string& hostname) {
  log::event(level, kLogTarget, message, {{"error", std::move(error)}, {"hostname", hostname}});
}

// The Beast request the WebSocket accept reads the handshake from.
http::request<http::empty_body> upgrade_request(const RequestParser::value_type& received) {
  http::request<http::empty_body> request;
  request.base() = received.base();
  return request;
}

}  // namespace

asio::awaitable<void> serve_connect_tunnel(beast::tcp_stream stream, beast::flat_buffer leftover, RouteLookup lookup,
                                           ProxyServiceContext context) {
  const sync::CancellationToken shutdown = context.shutdown;
  const SharedRoute route = lookup.route;
  const sync::CancellationToken connection_token = lookup.token.child_token();

  auto config = tunnel_http::exact_domain_tls_server_config(
      {route->tls_identity.certificate_chain, route->tls_identity.private_key_der});
  if (!config) {
    tunnel_event(log::Level::warn, "无法创建同域本机路由 TLS 配置", config.error().display(), route->hostname);
    co_return;
  }
  // The Asio context takes over one reference of the shared configuration.
  SSL_CTX_up_ref(config->get());
  asio::ssl::context tls_context{config->get()};
  TlsStream tls{std::move(stream), tls_context};

  auto handshake = co_await (shutdown.cancelled() || connection_token.cancelled() ||
                             tls.async_handshake(asio::ssl::stream_base::server, leftover.data(), tunnel_as_tuple));
  if (handshake.index() != 2) co_return;
  if (auto [ec, used] = std::get<2>(handshake); ec) {
    (void)used;
    tunnel_event(log::Level::debug, "同域本机路由 TLS 握手失败", error_text(ec), route->hostname);
    co_return;
  }

  TunnelStream decrypted{std::move(tls)};
  const InterceptContext intercept{route->hostname, route, lookup.token, shutdown, context.forward};
  beast::flat_buffer buffer;
  for (;;) {
    RequestParser parser;
    configure_parser(parser);
    auto read = co_await (shutdown.cancelled() || connection_token.cancelled() ||
                          net::http_ops::async_read_header(decrypted, buffer, parser, tunnel_as_tuple));
    if (read.index() != 2) co_return;
    if (auto [ec, n] = std::get<2>(read); ec) {
      (void)n;
      if (!is_clean_end(ec)) tunnel_event(log::Level::debug, "同域本机路由 HTTPS 连接结束", error_text(ec), route->hostname);
      if (const std::optional<ProxyResponse> refusal = head_refusal(ec)) {
        co_await refuse_head(decrypted, *refusal, shutdown);
      }
      co_return;
    }
    ProxyRequestHead head = request_head(parser.get());
    const bool keep_alive = parser.get().keep_alive();
    BeastBodyReader<TunnelStream> body{decrypted, buffer, parser, expects_continue(head)};
    InterceptOutcome outcome = co_await handle_intercepted_request(std::move(head), &body, intercept);
    if (auto* upgrade = std::get_if<WebSocketUpgrade>(&outcome)) {
      co_await relay_websocket(std::move(decrypted), upgrade_request(parser.get()), std::move(*upgrade), shutdown);
      co_return;
    }
    auto response = beast_response(std::get<ProxyResponse>(outcome), keep_alive && parser.is_done());
    // Written even when the route token has fired, so that its 503 reaches the browser; the
    // tunnel ends right after.
    auto wrote = co_await (shutdown.cancelled() || net::http_ops::async_write(decrypted, response, tunnel_as_tuple));
    if (wrote.index() == 0) co_return;
    if (auto [ec, n] = std::get<1>(wrote); ec) {
      (void)n;
      tunnel_event(log::Level::debug, "同域本机路由 HTTPS 连接结束", error_text(ec), route->hostname);
      co_return;
    }
    if (connection_token.is_cancelled()) co_return;
    if (!response.keep_alive()) {
      auto closed = co_await (shutdown.cancelled() || connection_token.cancelled() || decrypted.async_shutdown(tunnel_as_tuple));
      (void)closed;
      co_return;
    }
  }
}

}  // namespace vuru::core::same_domain_routing::detail
