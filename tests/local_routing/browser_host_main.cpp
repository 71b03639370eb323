// A host for the browser run of local routing. With HOME at a temporary folder it puts the local CA
// into that folder's NSS database through `install_root`, serves a loopback target whose page opens
// wss://app.example.test/ws and shows the echo (plus the WebSocket echo itself), routes
// app.example.test to it, starts the proxy and the PAC server, prints "pac <url>", and runs until
// its standard input closes.
//
// Exit status: 0 after a clean stop, or 1 with a line on stderr when a step fails.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "core/capture/request_debugger.hpp"
#include "core/local_routing/certificate_authority.hpp"
#include "core/local_routing/pac.hpp"
#include "core/net/http_stream.hpp"
#include "core/net/websocket_stream.hpp"
#include "core/same_domain_routing/proxy.hpp"
#include "platform/credential_store_in_memory.hpp"
#include "platform/root_certificate_store_nss.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace sdr = vuru::core::same_domain_routing;
namespace lr = vuru::core::local_routing;
using tcp = asio::ip::tcp;

constexpr std::string_view kHostname = "app.example.test";

constexpr std::string_view kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>routed</title></head>
<body><p id="status">waiting</p>
<script>
const status = document.getElementById("status");
const socket = new WebSocket("wss://app.example.test/ws");
socket.onopen = () => socket.send("ping over wss");
socket.onmessage = (event) => { status.textContent = "echo: " + event.data; socket.close(); };
socket.onerror = () => { status.textContent = "socket error"; };
</script></body></html>
)";

[[noreturn]] void fail(const std::string& what) {
  std::cerr << "browser_host: " << what << std::endl;
  std::_Exit(1);
}

// The target's reads and writes are core/net's compiled-once HTTP and WebSocket operations.
asio::awaitable<void> echo(vuru::core::net::WebSocketStream ws, const vuru::core::net::websocket_ops::UpgradeRequest& upgrade) {
  namespace ops = vuru::core::net::websocket_ops;
  auto [accept_ec] = co_await ops::async_accept(ws, &upgrade, asio::as_tuple(asio::use_awaitable));
  if (accept_ec) co_return;
  for (;;) {
    beast::flat_buffer buffer;
    auto [ec, n] = co_await ops::async_read(ws, buffer, asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (ec) co_return;
    ws.text(ws.got_text());
    auto [write_ec, written] = co_await ops::async_write(ws, buffer.data(), asio::as_tuple(asio::use_awaitable));
    (void)written;
    if (write_ec) co_return;
  }
}

// One target connection: "/" is the page, "/ws" the echo; anything else 404. The page's requests
// carry no body.
asio::awaitable<void> serve_target(tcp::socket socket) {
  namespace ops = vuru::core::net::http_ops;
  vuru::core::net::AnyTcpStream stream{beast::tcp_stream{std::move(socket)}};
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::empty_body> parser;
    auto [ec, n] = co_await ops::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (ec) co_return;
    const auto& request = parser.get();
    if (websocket::is_upgrade(request) && request.target() == "/ws") {
      co_await echo(vuru::core::net::WebSocketStream{std::move(stream)}, request);
      co_return;
    }
    http::response<http::string_body> response{request.target() == "/" ? http::status::ok : http::status::not_found,
                                               request.version()};
    response.set(http::field::content_type, "text/html; charset=utf-8");
    response.body() = request.target() == "/" ? std::string(kPage) : std::string("not here");
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    auto [write_ec, written] = co_await ops::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
    (void)written;
    if (write_ec || !response.keep_alive()) co_return;
  }
}

asio::awaitable<void> accept_target(tcp::acceptor& acceptor) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    asio::co_spawn(acceptor.get_executor(), serve_target(std::move(socket)), asio::detached);
  }
}

vuru::core::Uuid id_of(std::uint8_t n) {
  vuru::core::Uuid::Bytes b{};
  b[15] = n;
  b[6] = 0x40;
  return vuru::core::Uuid{b};
}

}  // namespace

int main() {
  const auto folder = vuru::platform::NssRootCertificateStore::default_database_folder();
  if (!folder) fail("HOME is not set");
  vuru::platform::NssRootCertificateStore roots{*folder};
  vuru::platform::InMemoryCredentialStore credentials;
  auto authority = lr::LocalCertificateAuthority::load_or_create(credentials);
  if (!authority) fail("authority: " + authority.error().display());
  auto installed = (*authority)->install_root(roots);
  if (!installed) fail("install_root: " + installed.error().display());
  if (!installed->trusted) fail("the CA is not trusted after install_root");

  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&io] { io.run(); });

  tcp::acceptor target{io, {asio::ip::make_address("127.0.0.1"), 0}};
  asio::co_spawn(io, accept_target(target), asio::detached);

  auto leaf = (*authority)->issue_leaf(kHostname);
  if (!leaf) fail("leaf: " + leaf.error().display());
  auto route = sdr::SameDomainRoute::create(id_of(1), id_of(2), id_of(3), 1, 1, kHostname, "", 2, std::nullopt,
                                            false, "127.0.0.1", target.local_endpoint().port(), true,
                                            sdr::RouteTlsIdentity{leaf->certificate_chain, leaf->private_key_der});
  if (!route) fail("route: " + route.error().display());
  auto table = std::make_shared<sdr::LocalRouteTable>();
  std::vector<sdr::SameDomainRoute> routes;
  routes.push_back(std::move(*route));
  if (auto replaced = table->replace_routes(std::move(routes)); !replaced) fail("routes: " + replaced.error().display());

  auto proxy = sdr::ControlledLocalProxy::start(io.get_executor(), table, vuru::core::capture::RequestDebugger::new_default());
  if (!proxy) fail("proxy: " + proxy.error().display());
  auto pac = lr::PacServer::start(io.get_executor(), 0, lr::generate_pac_token().value(), (*proxy)->port(),
                                  {std::string(kHostname)});
  if (!pac) fail("pac: " + pac.error().display());
  std::cout << "pac " << (*pac)->url() << std::endl;

  // Until the caller closes our standard input.
  for (int c = std::getchar(); c != EOF; c = std::getchar()) {
  }

  auto stopped = asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await (*pac)->stop();
        co_await (*proxy)->stop();
      },
      asio::use_future);
  stopped.wait();
  asio::post(io, [&target] { target.close(); });
  guard.reset();
  io.stop();
  for (auto& t : threads) t.join();
  return 0;
}
