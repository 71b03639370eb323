// The tunnel of an admitted CONNECT: TLS terminated with the route's leaf certificate, then
// HTTP/1.1 on the decrypted stream, every request through the intercepted-request handler.

#include <openssl/ssl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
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

// Fires `waits_end` once `route_watch` fires; returns when either has.
asio::awaitable<void> end_waits_on(sync::CancellationToken route_watch, sync::CancellationToken waits_end) {
  auto fired = co_await (waits_end.cancelled() || route_watch.cancelled());
  (void)fired;
  waits_end.cancel();
}

struct WaitsEnd {
  sync::CancellationToken token;
  ~WaitsEnd() { token.cancel(); }
};

}  // namespace

asio::awaitable<void> serve_connect_tunnel(beast::tcp_stream accepted, beast::flat_buffer leftover, RouteLookup lookup,
                                           core::net::ConnectionSlots::Slot held, ProxyServiceContext context) {
  // As for the connection: the socket closes before the slot is given back.
  core::net::ConnectionSlots::Slot slot = std::move(held);
  beast::tcp_stream stream = std::move(accepted);
  const sync::CancellationToken shutdown = context.shutdown;
  const SharedRoute route = lookup.route;
  const sync::CancellationToken connection_token = lookup.token.child_token();
  const ConnectionLimits limits = context.limits;
  // The route's switch ends the tunnel as an eviction does; both fire while it waits for the browser.
  const sync::CancellationToken waits_end = slot.evicted().child_token();
  asio::co_spawn(co_await asio::this_coro::executor, end_waits_on(connection_token, waits_end), asio::detached);
  // The watch above ends with the tunnel.
  const WaitsEnd end_watch{waits_end};

  auto config = tunnel_http::exact_domain_tls_server_config(
      {route->tls_identity.certificate_chain, route->tls_identity.private_key_der});
  if (!config) {
    tunnel_event(log::Level::warn, "无法创建同域本机路由 TLS 配置", config.error().display(), route->hostname);
    co_return;
  }
  // The browser sends its ClientHello right after the 200; until the handshake is done the tunnel
  // serves nothing and may be evicted. The handshake's bytes are not counted: it has the grace.
  slot.receive(after(limits.receive_grace));
  leftover.max_size(kUnparsedHeadInputLimit);
  if (!co_await await_first_bytes(stream, leftover, limits.idle_timeout, waits_end)) co_return;
  const ReceivePace handshake_pace{slot, limits};
  // The Asio context takes over one reference of the shared configuration.
  SSL_CTX_up_ref(config->get());
  asio::ssl::context tls_context{config->get()};
  TlsStream tls{std::move(stream), tls_context};

  auto handshaking = tls.async_handshake(asio::ssl::stream_base::server, leftover.data(), tunnel_as_tuple);
  const auto handshake_bound = std::min(after(limits.head_timeout), handshake_pace.due());
  auto handshake = co_await before_deadline(std::move(handshaking), handshake_bound, waits_end);
  if (!handshake) co_return;
  if (auto [ec, used] = *handshake; ec) {
    (void)used;
    tunnel_event(log::Level::debug, "同域本机路由 TLS 握手失败", error_text(ec), route->hostname);
    co_return;
  }

  TunnelStream decrypted{std::move(tls)};
  const InterceptContext intercept{route->hostname, route, lookup.token, shutdown, context.forward};
  beast::flat_buffer buffer;
  for (;;) {
    slot.receive(after(limits.receive_grace));
    buffer.max_size(kUnparsedHeadInputLimit);
    if (!co_await await_first_bytes(decrypted, buffer, limits.idle_timeout, waits_end)) co_return;
    ReceivePace pace{slot, limits};
    pace.add(buffer.size());
    RequestParser parser;
    configure_parser(parser);
    const auto read = co_await read_request_head(decrypted, buffer, parser, pace, limits, waits_end);
    if (!read) co_return;
    if (const boost::system::error_code ec = *read; ec) {
      if (!slot.serve()) co_return;
      if (!is_clean_end(ec)) tunnel_event(log::Level::debug, "同域本机路由 HTTPS 连接结束", error_text(ec), route->hostname);
      if (const std::optional<ProxyResponse> refusal = head_refusal(ec)) {
        co_await refuse_head(decrypted, *refusal, shutdown);
      }
      co_return;
    }
    // A request without a body serves from here on; one with a body once the body is in.
    if (parser.is_done() && !slot.serve()) co_return;
    ProxyRequestHead head = request_head(parser.get());
    const bool keep_alive = parser.get().keep_alive();
    // Given back after the answer below is gone.
    const AnswerBudget::HeldAnswer answer_held = context.answers->hold_answer(shutdown);
    BeastBodyReader<TunnelStream> body{
        decrypted, buffer, parser, expects_continue(head), limits.body_timeout, pace, slot.evicted()};
    SocketCloseWatch browser{decrypted.socket()};
    InterceptOutcome outcome =
        co_await handle_intercepted_request(std::move(head), &body, intercept, &answer_held, &browser);
    // Evicted while its body came in (or before the handler read it), or gone: the tunnel ends.
    if (!slot.serve() || browser.has_closed()) co_return;
    if (auto* upgrade = std::get_if<WebSocketUpgrade>(&outcome)) {
      co_await relay_websocket(std::move(decrypted), upgrade_request(parser.get()), std::move(*upgrade), shutdown);
      co_return;
    }
    auto response = beast_response(std::get<ProxyResponse>(std::move(outcome)),
                                   keep_alive && parser.is_done() && !slot.evicted().is_cancelled());
    answer_held.hold(response.body().size());
    // Written even when the route token has fired, so that its 503 reaches the browser; the
    // tunnel ends right after.
    const auto wrote =
        co_await write_answer(decrypted, response, limits.answer_timeout, &answer_held, answer_held.shed());
    if (!wrote) co_return;
    if (const boost::system::error_code ec = *wrote; ec) {
      tunnel_event(log::Level::debug, "同域本机路由 HTTPS 连接结束", error_text(ec), route->hostname);
      co_return;
    }
    if (connection_token.is_cancelled()) co_return;
    if (!response.keep_alive()) {
      if (!parser.is_done()) co_await drop_rest_of_request(decrypted, shutdown);
      // The close_notify exchange, within the head's time: a browser that never answers it
      // does not hold the tunnel.
      auto closing = decrypted.async_shutdown(tunnel_as_tuple);
      auto closed = co_await before_deadline(std::move(closing), after(limits.head_timeout), waits_end);
      (void)closed;
      co_return;
    }
  }
}

}  // namespace vuru::core::same_domain_routing::detail
