// The browser side of a WebSocket upgrade inside a tunnel: the 101 with exactly the upgrade's
// fields (Beast's accept runs beside it, its own answer discarded), then messages are relayed one
// at a time between the browser and the local server until a Close, an end, an error, the idle
// time-out, the route change or the stop. A message over the limit closes its sender with 1009.
// A route change or stop closes both sides with 1001; a send still in flight when a token fires
// may finish first (briefly), so that the Close frames can follow it.

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket.hpp>

#include "core/log/log.hpp"
#include "core/net/websocket_stream.hpp"
#include "core/same_domain_routing/http_io.hpp"
#include "core/sync/first_of.hpp"
#include "core/tunnel_ws/adopt_websocket.hpp"

namespace vuru::core::same_domain_routing::detail {
namespace {

namespace websocket = beast::websocket;
using namespace asio::experimental::awaitable_operators;
using tunnel_ws::LocalItem;
using tunnel_ws::LocalWebSocket;

constexpr std::size_t kRelayMaxMessage = 2 * 1024 * 1024;
constexpr std::uint64_t kRelayMaxUnsent = 4 * 1024 * 1024;
constexpr std::chrono::seconds kRelayIdle{300};
// How long a send in flight may still take once a token has fired. With the two Close frames
// (each bounded by the connection's own wait for the answer) a stop ends every relay in about 3 s.
constexpr std::chrono::seconds kSendGraceAfterToken{1};
constexpr std::uint16_t kGoingAway = 1001;
constexpr std::uint16_t kMessageTooBig = 1009;
constexpr std::string_view kLocalTooBig = "本地WebSocket消息超过允许大小";
constexpr std::string_view kBrowserTooBig = "WebSocket消息超过允许大小";
constexpr std::string_view kSwitchedReason = "项目已切换到公网完整链路";
constexpr std::string_view kIdleReason = "Vexlin Vuru 本机路由空闲超时";

struct RelayEvent {
  enum class Kind { shutdown, route, idle, browser, local };
  Kind kind = Kind::shutdown;
  LocalItem item;
};

asio::awaitable<RelayEvent> token_event(sync::CancellationToken token, RelayEvent::Kind kind) {
  co_await token.cancelled();
  co_return RelayEvent{kind, {}};
}

asio::awaitable<RelayEvent> idle_event(asio::steady_timer& timer) {
  co_await timer.async_wait(asio::use_awaitable);
  co_return RelayEvent{RelayEvent::Kind::idle, {}};
}

asio::awaitable<RelayEvent> item_event(LocalWebSocket& side, RelayEvent::Kind kind) {
  // Not inside a braced initialiser: GCC 12 destroys such a co_await's value twice.
  LocalItem item = co_await side.next();
  RelayEvent event;
  event.kind = kind;
  event.item = std::move(item);
  co_return event;
}

// Completes a moment after either token fires: a send raced with this one may still finish.
asio::awaitable<void> token_then_grace(sync::CancellationToken shutdown, sync::CancellationToken route) {
  co_await (shutdown.cancelled() || route.cancelled());
  asio::steady_timer grace{co_await asio::this_coro::executor, kSendGraceAfterToken};
  co_await grace.async_wait(asio::use_awaitable);
}

enum class Step { go_on, leave, drop };

// The 101 as the browser gets it: these fields only, in this order, and no body.
http::response<http::string_body> switching_protocols(const HeaderPairs& fields) {
  http::response<http::string_body> response{http::status::switching_protocols, 11};
  // The local server's fields were read within the 8 KiB its handshake parser takes.
  for (const auto& [name, value] : fields) {
    response.insert(name, value);  // cannot throw: every field is shorter than 8 KiB
  }
  return response;
}

// The browser's side of the upgrade: Beast's accept, then the 101 with the local server's fields.
// The browser's connection adopted for the relay, or none when a token fired or the upgrade failed.
asio::awaitable<std::shared_ptr<LocalWebSocket>> accept_browser(TunnelStream stream, http::request<http::empty_body>& request,
                                                                 const WebSocketUpgrade& upgrade,
                                                                 sync::CancellationToken shutdown) {
  const sync::CancellationToken route_token = upgrade.route_child;
  core::net::WebSocketStream ws{std::move(stream)};
  ws.read_message_max(kRelayMaxMessage);
  ws.auto_fragment(false);
  websocket::stream_base::timeout timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.handshake_timeout = websocket::stream_base::none();
  ws.set_option(timeouts);
  // Beast's accept always writes an answer of its own, with a Server field of its own: that one
  // goes nowhere, and the browser gets the 101 below, exactly our fields in our order.
  ws.next_layer().set_discard_writes(true);
  auto accepted = co_await (shutdown.cancelled() || route_token.cancelled() ||
                            core::net::websocket_ops::async_accept(ws, &request, asio::as_tuple(asio::use_awaitable)));
  ws.next_layer().set_discard_writes(false);
  if (accepted.index() != 2) co_return nullptr;
  boost::system::error_code upgrade_ec = std::get<0>(std::get<2>(accepted));
  if (!upgrade_ec) {
    const http::response<http::string_body> switching = switching_protocols(upgrade.response_headers);
    auto wrote = co_await (shutdown.cancelled() || route_token.cancelled() ||
                           net::http_ops::async_write(ws.next_layer(), switching, asio::as_tuple(asio::use_awaitable)));
    if (wrote.index() != 2) co_return nullptr;
    upgrade_ec = std::get<0>(std::get<2>(wrote));
  }
  if (upgrade_ec) {
    log::event(log::Level::debug, kLogTarget, "浏览器 WebSocket Upgrade 未完成",
               {{"project_id", upgrade.route->project_id.to_string()},
                {"domain_id", upgrade.route->domain_id.to_string()},
                {"error", error_text(upgrade_ec)}});
    co_return nullptr;
  }
  co_return tunnel_ws::adopt_websocket(std::move(ws), kRelayMaxUnsent);
}

}  // namespace

asio::awaitable<void> relay_websocket(TunnelStream stream, http::request<http::empty_body> request,
                                      WebSocketUpgrade upgrade, sync::CancellationToken shutdown) {
  const sync::CancellationToken route_token = upgrade.route_child;
  std::shared_ptr<LocalWebSocket> local = std::move(upgrade.local);
  std::shared_ptr<LocalWebSocket> browser = co_await accept_browser(std::move(stream), request, upgrade, shutdown);
  if (!browser) co_return;

  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer idle{executor};
  idle.expires_after(kRelayIdle);
  bool browser_closed = false;
  bool local_closed = false;

  const auto close_both = [&](std::string_view reason) -> asio::awaitable<void> {
    (void)co_await browser->send_close(kGoingAway, std::string(reason));
    (void)co_await local->send_close(kGoingAway, std::string(reason));
    browser_closed = local_closed = true;
  };

  // A peer that stopped reading holds a send until a token ends it: the other side still gets
  // its 1001, then both connections are dropped.
  const auto drop_after_blocked_send = [&](LocalWebSocket& blocked) -> asio::awaitable<Step> {
    LocalWebSocket& other = &blocked == local.get() ? *browser : *local;
    const bool other_closed = &other == local.get() ? local_closed : browser_closed;
    if (!other_closed) (void)co_await other.send_close(kGoingAway, std::string(kSwitchedReason));
    co_return Step::drop;
  };

  // One received item: relayed to the other side. A send in flight when a token fires gets a
  // short grace; the loop then closes both sides for the token.
  const auto relay_item = [&](const RelayEvent& event) -> asio::awaitable<Step> {
    const bool from_browser = event.kind == RelayEvent::Kind::browser;
    LocalWebSocket& to = from_browser ? *local : *browser;
    const LocalItem& item = event.item;
    if (item.kind == LocalItem::Kind::failed && item.failure == tunnel_ws::LocalReadFailure::too_large) {
      // The side that sent a message over the limit is told why; the other side gets the close below.
      LocalWebSocket& sender = from_browser ? *browser : *local;
      std::string reason(from_browser ? kBrowserTooBig : kLocalTooBig);
      auto closed = co_await sender.send_close(kMessageTooBig, std::move(reason));
      (void)closed;
      (from_browser ? browser_closed : local_closed) = true;
      co_return Step::leave;
    }
    if (item.kind == LocalItem::Kind::ended || item.kind == LocalItem::Kind::failed) co_return Step::leave;
    if (item.kind == LocalItem::Kind::close) {
      (from_browser ? browser_closed : local_closed) = true;
      auto sent = co_await (to.send_close(item.close_code.value_or(0), item.close_reason) ||
                            token_then_grace(shutdown, route_token));
      if (sent.index() != 0) co_return Step::drop;
      (from_browser ? local_closed : browser_closed) = true;
      co_return Step::leave;
    }
    auto sent = co_await (to.send(item.message, item.payload) || token_then_grace(shutdown, route_token));
    if (sent.index() != 0) co_return co_await drop_after_blocked_send(to);
    if (!std::get<0>(sent)) co_return Step::leave;
    idle.expires_after(kRelayIdle);
    co_return Step::go_on;
  };

  for (;;) {
    std::vector<RelayEvent> arrived;
    if (shutdown.is_cancelled()) {
      arrived.push_back({RelayEvent::Kind::shutdown, {}});
    } else if (route_token.is_cancelled()) {
      arrived.push_back({RelayEvent::Kind::route, {}});
    } else {
      arrived = co_await sync::first_of<RelayEvent>(
          token_event(shutdown, RelayEvent::Kind::shutdown), token_event(route_token, RelayEvent::Kind::route),
          idle_event(idle), item_event(*browser, RelayEvent::Kind::browser), item_event(*local, RelayEvent::Kind::local));
    }
    // Tokens, then the idle deadline, then the browser, then the local server.
    std::stable_sort(arrived.begin(), arrived.end(),
                     [](const RelayEvent& a, const RelayEvent& b) { return a.kind < b.kind; });
    Step step = Step::go_on;
    for (const RelayEvent& event : arrived) {
      if (event.kind == RelayEvent::Kind::shutdown || event.kind == RelayEvent::Kind::route) {
        co_await close_both(kSwitchedReason);
        step = Step::leave;
      } else if (event.kind == RelayEvent::Kind::idle) {
        co_await close_both(kIdleReason);
        step = Step::leave;
      } else {
        step = co_await relay_item(event);
        if (step == Step::go_on && (shutdown.is_cancelled() || route_token.is_cancelled())) {
          co_await close_both(kSwitchedReason);  // a token fired while the item was sent
          step = Step::leave;
        }
      }
      if (step != Step::go_on) break;
    }
    if (step == Step::drop) co_return;  // a send outlived a token's grace: both connections dropped
    if (step == Step::leave) break;
  }
  if (!browser_closed) (void)co_await browser->send_close(0, {});
  if (!local_closed) (void)co_await local->send_close(0, {});
}

}  // namespace vuru::core::same_domain_routing::detail
