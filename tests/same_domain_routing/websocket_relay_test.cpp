// WebSocket sessions inside a terminated tunnel: the browser side accepted by the proxy, the local
// side through the one local connector, messages relayed both ways.

#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "core/net/http_stream.hpp"
#include "core/net/websocket_stream.hpp"
#include "core/same_domain_routing/dispatch.hpp"
#include "tests/common/proxy_fixture.hpp"

namespace vuru::test::routing {
namespace {

namespace websocket = beast::websocket;
namespace ws_ops = core::net::websocket_ops;

// What the local WebSocket server saw.
struct LocalSeen {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> events;  // "text:..", "binary:..", "ping:..", "close:<code>:<reason>", "gone"

  void push(std::string event) {
    {
      std::lock_guard lock{mutex};
      events.push_back(std::move(event));
    }
    changed.notify_all();
  }
  bool wait_for(const std::string& event) {
    std::unique_lock lock{mutex};
    const bool found = changed.wait_for(lock, kWaitBound, [&] {
      return std::find(events.begin(), events.end(), event) != events.end();
    });
    if (!found) {
      std::string all;
      for (const auto& e : events) all += "[" + e + "]";
      ADD_FAILURE() << "the local server saw " << all;
    }
    return found;
  }
};

// How the local server answers the upgrade.
enum class LocalAnswer {
  beast,  // Beast's 101 with a cookie and an extension offer (and Beast's own Server field)
  bare,   // a 101 written by hand: Upgrade, Connection, Sec-WebSocket-Accept and the cookie only
};

// A local WebSocket server: answers the upgrade with a cookie and, for a Beast answer, an
// extension offer and, when set, a subprotocol of its own choosing; echoes every message but
// "flood", which starts a stream of 1 MiB messages written beside the reads, and "big", answered
// with one message of 2 MiB and one byte.
class LocalWebSocketServer {
 public:
  explicit LocalWebSocketServer(std::optional<std::string> subprotocol = std::nullopt,
                                LocalAnswer answer = LocalAnswer::beast)
      : subprotocol_{std::move(subprotocol)}, answer_{answer}, acceptor_{io_, {asio::ip::make_address("127.0.0.1"), 0}} {
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread{[this] { io_.run(); }};
  }
  ~LocalWebSocketServer() {
    io_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  LocalSeen seen;

 private:
  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      asio::co_spawn(io_, session(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> session(tcp::socket socket) {
    core::net::WebSocketStream ws{core::net::AnyTcpStream{beast::tcp_stream{std::move(socket)}}};
    ws.set_option(websocket::stream_base::decorator([this](websocket::response_type& response) {
      response.insert(http::field::set_cookie, "session=abc");
      response.insert(http::field::sec_websocket_extensions, "permessage-deflate");
      if (subprotocol_) response.set(http::field::sec_websocket_protocol, *subprotocol_);
    }));
    ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::ping) seen.push("ping:" + std::string(payload));
    });
    ws.read_message_max(8 * 1024 * 1024);
    if (answer_ == LocalAnswer::bare) {
      if (!co_await answer_by_hand(ws)) co_return;
    } else {
      auto [accept_ec] = co_await ws_ops::async_accept(ws, nullptr, asio::as_tuple(asio::use_awaitable));
      if (accept_ec) co_return;
    }
    for (;;) {
      beast::flat_buffer buffer;
      auto [ec, n] = co_await ws_ops::async_read(ws, buffer, asio::as_tuple(asio::use_awaitable));
      (void)n;
      // A Close frame counts even when the teardown after it failed.
      if (ec == websocket::error::closed || ws.reason().code != websocket::close_code::none) {
        seen.push("close:" + std::to_string(ws.reason().code) + ":" + std::string(ws.reason().reason.data(), ws.reason().reason.size()));
        co_return;
      }
      if (ec) {
        seen.push("gone");
        co_return;
      }
      const std::string payload = beast::buffers_to_string(buffer.data());
      seen.push((ws.got_text() ? "text:" : "binary:") + payload);
      if (payload == "flood") {
        asio::co_spawn(io_, flood(ws), asio::detached);
        continue;
      }
      if (payload == "big") {
        const std::string big(2 * 1024 * 1024 + 1, 'B');
        ws.binary(true);
        auto [big_ec, big_n] = co_await ws_ops::async_write(ws, asio::buffer(big), asio::as_tuple(asio::use_awaitable));
        (void)big_n;
        if (big_ec) co_return;
        continue;
      }
      ws.text(ws.got_text());
      auto [write_ec, written] = co_await ws_ops::async_write(ws, buffer.data(), asio::as_tuple(asio::use_awaitable));
      (void)written;
      if (write_ec) co_return;
    }
  }

  // Reads the upgrade and writes its 101 without Beast's accept answer, which goes nowhere.
  static asio::awaitable<bool> answer_by_hand(core::net::WebSocketStream& ws) {
    beast::flat_buffer buffer;
    http::request_parser<http::empty_body> parser;
    auto [read_ec, read_n] =
        co_await core::net::http_ops::async_read(ws.next_layer(), buffer, parser, asio::as_tuple(asio::use_awaitable));
    (void)read_n;
    if (read_ec) co_return false;
    const ws_ops::UpgradeRequest request = parser.release();
    const std::string accept = core::same_domain_routing::websocket_accept_value(request[http::field::sec_websocket_key]);
    const std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                               "Sec-WebSocket-Accept: " + accept + "\r\nSet-Cookie: session=abc\r\n\r\n";
    auto [write_ec, write_n] =
        co_await asio::async_write(ws.next_layer(), asio::buffer(answer), asio::as_tuple(asio::use_awaitable));
    (void)write_n;
    if (write_ec) co_return false;
    ws.next_layer().set_discard_writes(true);
    auto [accept_ec] = co_await ws_ops::async_accept(ws, &request, asio::as_tuple(asio::use_awaitable));
    ws.next_layer().set_discard_writes(false);
    co_return !accept_ec;
  }

  // Until a write fails; the session (and the stream) outlive it, as the session's read ends only
  // when the connection does, and that fails the write too.
  asio::awaitable<void> flood(core::net::WebSocketStream& ws) {
    const std::string chunk(1024 * 1024, 'f');
    ws.binary(true);
    for (int i = 1; i <= 64; ++i) {
      auto [ec, n] = co_await ws_ops::async_write(ws, asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
      (void)n;
      if (ec) co_return;
      seen.push("flood-sent:" + std::to_string(i));
    }
  }

  std::optional<std::string> subprotocol_;
  LocalAnswer answer_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

using BrowserSocket = core::net::WebSocketStream;

struct Browser {
  Browser(ProxyFixture& fx) : client{fx.port()} {
    EXPECT_EQ(as_response(client.connect("app.example.test:443")).result_int(), 200u);
    EXPECT_FALSE(client.start_tls(fx.authority->certificate_pem(), "app.example.test"));
  }

  // Upgrades through the tunnel; the 101's headers.
  std::optional<websocket::response_type> open(std::string_view protocols = {}) {
    ws.emplace(client.take_tls());
    ws->read_message_max(8 * 1024 * 1024);
    ws->control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::pong) pongs.emplace_back(payload);
    });
    ws->set_option(websocket::stream_base::decorator([protocols = std::string(protocols)](websocket::request_type& r) {
      if (!protocols.empty()) r.set(http::field::sec_websocket_protocol, protocols);
    }));
    websocket::response_type response;
    auto ec = client.bounded([&](auto handler) { ws_ops::async_handshake(*ws, &response, "app.example.test", "/ws", handler); });
    if (ec) return std::nullopt;
    return response;
  }

  // The next message, or the close code and reason once the connection closed.
  std::variant<std::string, std::pair<int, std::string>> read() {
    beast::flat_buffer buffer;
    auto ec = client.bounded([&](auto handler) { ws_ops::async_read(*ws, buffer, handler); });
    if (ec == websocket::error::closed || (ec && ws->reason().code != websocket::close_code::none)) return std::pair<int, std::string>{ws->reason().code, std::string(ws->reason().reason.data(), ws->reason().reason.size())};
    if (ec) return std::pair<int, std::string>{-1, ec.message()};
    return beast::buffers_to_string(buffer.data());
  }

  boost::system::error_code send(std::string payload, bool text) {
    ws->text(text);
    return client.bounded([&](auto handler) { ws_ops::async_write(*ws, asio::buffer(payload), handler); });
  }

  ProxyClient client;
  std::optional<BrowserSocket> ws;
  std::vector<std::string> pongs;
};

TEST(ProxyWebSocket, MessagesAndPingsAreRelayedAndExtensionsNeverAgreed) {
  ProxyFixture fx;
  LocalWebSocketServer local;
  fx.set_routes({fx.route({.port = local.port()})});
  Browser browser{fx};
  const auto response = browser.open();
  ASSERT_TRUE(response);
  EXPECT_EQ((*response)[http::field::set_cookie], "session=abc");
  EXPECT_EQ(response->count(http::field::sec_websocket_extensions), 0u);

  ASSERT_FALSE(browser.send("hello", true));
  EXPECT_EQ(std::get<std::string>(browser.read()), "hello");
  ASSERT_FALSE(browser.send(std::string("\x00\x01\x02", 3), false));
  EXPECT_EQ(std::get<std::string>(browser.read()), std::string("\x00\x01\x02", 3));
  EXPECT_TRUE(local.seen.wait_for("text:hello"));

  // A ping reaches the local server as well as being answered.
  const websocket::ping_data p1{"p1"};
  auto pinged = browser.client.bounded([&](auto handler) { ws_ops::async_ping(*browser.ws, p1, handler); });
  ASSERT_FALSE(pinged);
  EXPECT_TRUE(local.seen.wait_for("ping:p1"));
  // The local server's pong is relayed back ahead of the next echo; then nothing is in flight.
  ASSERT_FALSE(browser.send("after ping", true));
  EXPECT_EQ(std::get<std::string>(browser.read()), "after ping");
  EXPECT_FALSE(browser.pongs.empty());

  // A Close from the browser reaches the local server with its code and reason.
  const websocket::close_reason bye{websocket::close_code::normal, "bye"};
  auto closed = browser.client.bounded([&](auto handler) { ws_ops::async_close(*browser.ws, bye, handler); });
  EXPECT_FALSE(closed);
  EXPECT_TRUE(local.seen.wait_for("close:1000:bye"));
}

TEST(ProxyWebSocket, The101CarriesTheUpgradesFieldsOnly) {
  ProxyFixture fx;
  LocalWebSocketServer local{std::nullopt, LocalAnswer::bare};
  fx.set_routes({fx.route({.port = local.port()})});
  Browser browser{fx};
  const auto response = browser.open();
  ASSERT_TRUE(response);
  std::vector<std::string> names;
  for (const auto& field : *response) names.emplace_back(field.name_string());
  EXPECT_EQ(names, (std::vector<std::string>{"connection", "upgrade", "sec-websocket-accept", "set-cookie"}));
  EXPECT_EQ(response->count(http::field::server), 0u);
  ASSERT_FALSE(browser.send("hello", true));
  EXPECT_EQ(std::get<std::string>(browser.read()), "hello");
}

TEST(ProxyWebSocket, ALocalMessageOverTwoMebibytesClosesTheTargetWithItsReason) {
  ProxyFixture fx;
  LocalWebSocketServer local;
  fx.set_routes({fx.route({.port = local.port()})});
  Browser browser{fx};
  ASSERT_TRUE(browser.open());
  ASSERT_FALSE(browser.send("big", true));
  EXPECT_TRUE(local.seen.wait_for("close:1009:本地WebSocket消息超过允许大小"));
  EXPECT_EQ(browser.read().index(), 1u);  // the browser's side is closed too
}

TEST(ProxyWebSocket, AMessageOverTwoMebibytesEndsBothSides) {
  ProxyFixture fx;
  LocalWebSocketServer local;
  fx.set_routes({fx.route({.port = local.port()})});
  Browser browser{fx};
  ASSERT_TRUE(browser.open());
  ASSERT_FALSE(browser.send(std::string(2 * 1024 * 1024, 'x'), false));
  EXPECT_EQ(std::get<std::string>(browser.read()).size(), 2u * 1024 * 1024);
  (void)browser.send(std::string(2 * 1024 * 1024 + 1, 'x'), false);
  const auto end = browser.read();
  ASSERT_EQ(end.index(), 1u);
  EXPECT_EQ(std::get<1>(end), (std::pair<int, std::string>{1009, "WebSocket消息超过允许大小"}));
  EXPECT_TRUE(local.seen.wait_for("close:0:") || local.seen.wait_for("gone"));
}

// Removing the route and stopping the proxy both end a relay the same way.
TEST(ProxyWebSocket, RouteRemovalAndProxyStopCloseBothSidesWith1001) {
  const std::pair<const char*, std::function<void(ProxyFixture&)>> endings[] = {
      {"route removal", [](ProxyFixture& fx) { fx.set_routes({}); }},
      {"proxy stop", [](ProxyFixture& fx) { fx.stop_proxy(); }},
  };
  for (const auto& [name, end_relay] : endings) {
    ProxyFixture fx;
    LocalWebSocketServer local;
    fx.set_routes({fx.route({.port = local.port()})});
    Browser browser{fx};
    ASSERT_TRUE(browser.open()) << name;
    ASSERT_FALSE(browser.send("up", true)) << name;
    EXPECT_EQ(std::get<std::string>(browser.read()), "up") << name;
    end_relay(fx);
    const auto end = browser.read();
    ASSERT_EQ(end.index(), 1u) << name;
    EXPECT_EQ(std::get<1>(end), (std::pair<int, std::string>{1001, "项目已切换到公网完整链路"})) << name;
    EXPECT_TRUE(local.seen.wait_for("close:1001:项目已切换到公网完整链路")) << name;
  }
}

// The relay is held sending to a browser that stopped reading: a stop still ends it and the local
// server gets its 1001. The browser's connection ends too: dropped, or with the 1001 when the
// stop came between two sends and the Close fitted into what the connection still took.
TEST(ProxyWebSocket, AStopEndsARelayWhoseBrowserStoppedReading) {
  ProxyFixture fx;
  LocalWebSocketServer local;
  fx.set_routes({fx.route({.port = local.port()})});
  Browser browser{fx};
  ASSERT_TRUE(browser.open());
  ASSERT_FALSE(browser.send("flood", true));
  ASSERT_TRUE(local.seen.wait_for("flood-sent:8"));
  fx.stop_proxy();
  EXPECT_TRUE(local.seen.wait_for("close:1001:项目已切换到公网完整链路"));
  for (;;) {
    const auto next = browser.read();
    if (next.index() == 0) continue;
    const int code = std::get<1>(next).first;
    EXPECT_TRUE(code == -1 || code == 1001) << code << " " << std::get<1>(next).second;
    break;
  }
}

TEST(ProxyWebSocket, AnUnofferedSubprotocolIsRefusedWithItsText) {
  ProxyFixture fx;
  LocalWebSocketServer local{"chat.v9"};
  fx.set_routes({fx.route({.port = local.port()})});
  Browser browser{fx};
  http::request<http::string_body> upgrade{http::verb::get, "/ws", 11};
  upgrade.set(http::field::host, "app.example.test");
  upgrade.set(http::field::upgrade, "websocket");
  upgrade.set(http::field::connection, "keep-alive, Upgrade");
  upgrade.set(http::field::sec_websocket_version, "13");
  upgrade.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
  upgrade.set(http::field::sec_websocket_protocol, "chat.v1, chat.v2");
  const Response answer = as_response(browser.client.exchange(upgrade));
  EXPECT_EQ(answer.result_int(), 502u);
  EXPECT_EQ(answer.body(), "本机 WebSocket 选择了浏览器未请求的子协议");

  // A bad handshake is refused before the local server is asked.
  upgrade.set(http::field::sec_websocket_version, "12");
  upgrade.erase(http::field::sec_websocket_protocol);
  const Response version = as_response(browser.client.exchange(upgrade));
  EXPECT_EQ(version.result_int(), 400u);
  EXPECT_EQ(version.body(), "只支持 WebSocket Version 13");
}

}  // namespace
}  // namespace vuru::test::routing
