// The PAC loopback server: reads one request head (at most 8 KiB within 5 s), answers with one of
// three fixed responses and closes. Only the head is read; bytes after its empty line are not. It
// holds a few connections at most, a new one closing the oldest. Written on plain Asio sockets.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <shared_mutex>

#include "core/common/utf8.hpp"
#include "core/local_routing/pac.hpp"
#include "core/net/connection_slots.hpp"
#include "core/net/loopback_listener.hpp"
#include "core/sync/cancellation.hpp"

namespace vuru::core::local_routing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

struct PacServer::State {
  explicit State(asio::any_io_executor executor) : acceptor{asio::make_strand(executor)} {}
  tcp::acceptor acceptor;
  std::string path;
  mutable std::shared_mutex text_mutex;
  std::string text;
  sync::CancellationToken shutdown;
  PacServerOptions options;
  std::shared_ptr<net::ConnectionSlots> slots;
  sync::CancellationToken loop_done;
  net::StopOnce stop_once;

  std::string current_text() const {
    std::shared_lock lock{text_mutex};
    return text;
  }
};

namespace {

// The request head (the bytes after its empty line are not kept), or nothing when the connection
// must be closed without an answer.
asio::awaitable<std::optional<std::string>> read_request_head(tcp::socket& socket) {
  std::string received;
  char piece[kPacReadPiece];
  for (;;) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(piece), asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::eof || (!ec && n == 0)) break;
    if (ec) co_return std::nullopt;
    received.append(piece, n);
    const std::size_t head_size = pac_request_head(received).size();
    if (head_size > kPacHeadLimit) co_return std::nullopt;  // "PAC 请求 Header 超过安全上限"
    if (received.find("\r\n\r\n") != std::string::npos) {
      received.resize(head_size);
      break;
    }
  }
  if (!core::is_valid_utf8(received)) co_return std::nullopt;  // "PAC 请求不是有效 UTF-8"
  co_return received;
}

std::string pac_response(std::string_view status, std::string_view type, std::string_view body) {
  std::string out = "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: " + std::string(type) +
                    "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Cache-Control: no-store, no-cache, must-revalidate\r\nPragma: no-cache\r\nConnection: close\r\n"
         "X-Content-Type-Options: nosniff\r\n\r\n";
  out += body;
  return out;
}

asio::awaitable<void> answer_pac_request(tcp::socket& socket, std::shared_ptr<PacServer::State> state) {
  asio::steady_timer deadline{socket.get_executor(), state->options.head_timeout};
  auto read = co_await (deadline.async_wait(asio::as_tuple(asio::use_awaitable)) || read_request_head(socket));
  if (read.index() == 0) co_return;  // "读取 PAC 请求超时": closed without an answer
  const std::optional<std::string> head = std::get<1>(std::move(read));
  if (!head) co_return;
  std::string response;
  if (!is_pac_request_line(*head, state->path)) {
    response = pac_response("404 Not Found", "text/plain; charset=utf-8", "Not Found");
  } else if (!is_allowed_pac_host_header(*head)) {
    response = pac_response("400 Bad Request", "text/plain; charset=utf-8", "Invalid Host");
  } else {
    response = pac_response("200 OK", "application/x-ns-proxy-autoconfig", state->current_text());
  }
  auto [ec, n] = co_await asio::async_write(socket, asio::buffer(response), asio::as_tuple(asio::use_awaitable));
  (void)n;
  if (!ec) {
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
  }
}

// A connection may be closed at any point to make room for a new one: the desktop asks again.
asio::awaitable<void> serve_pac_connection(tcp::socket accepted, net::ConnectionSlots::Slot held,
                                           std::shared_ptr<PacServer::State> state) {
  // Locals end in reverse order, parameters after them: the socket closes before the slot is
  // given back, so that a connection let in for this one finds its descriptor free.
  const net::ConnectionSlots::Slot slot = std::move(held);
  tcp::socket socket = std::move(accepted);
  auto answered = co_await (slot.evicted().cancelled() || answer_pac_request(socket, std::move(state)));
  (void)answered;
}

asio::awaitable<void> pac_accept_loop(std::shared_ptr<PacServer::State> state) {
  net::ServeAccepted serve = [state](tcp::socket socket, net::ConnectionSlots::Slot slot) {
    const auto executor = socket.get_executor();
    asio::co_spawn(executor, serve_pac_connection(std::move(socket), std::move(slot), state), asio::detached);
  };
  co_await net::accept_loopback_connections(state->acceptor, state->shutdown, *state->slots, std::move(serve));
  state->loop_done.cancel();
}

}  // namespace

Result<std::shared_ptr<PacServer>, PlatformError> PacServer::start(asio::any_io_executor executor,
                                                                   std::uint16_t bind_port, std::string token,
                                                                   std::uint16_t proxy_port,
                                                                   const std::vector<std::string>& domains,
                                                                   PacServerOptions options) {
  if (auto checked = validate_pac_token(token); !checked) return std::move(checked).error();
  if (proxy_port == 0) return PlatformError::pac_service("本机受控代理端口不能为 0");
  auto state = std::make_shared<State>(executor);
  boost::system::error_code ec = net::listen_on_loopback(state->acceptor, bind_port);
  if (ec) return PlatformError::pac_service("无法绑定 PAC Loopback 端口：" + ec.message());
  const auto local = state->acceptor.local_endpoint(ec);
  if (ec) return PlatformError::pac_service("无法读取 PAC Loopback 地址：" + ec.message());
  VURU_TRY(text, build_pac_text(proxy_port, domains));
  std::shared_ptr<PacServer> server{new PacServer()};
  server->path_ = "/pac/" + token + "/proxy.pac";
  server->port_ = local.port();
  server->url_ = "http://127.0.0.1:" + std::to_string(server->port_) + server->path_;
  server->proxy_port_ = proxy_port;
  state->path = server->path_;
  state->text = std::move(text);
  state->options = options;
  // A PAC connection is always waiting for its peer: the oldest is the first evicted.
  state->slots = net::ConnectionSlots::create(options.max_connections, options.head_timeout);
  server->state_ = state;
  asio::co_spawn(state->acceptor.get_executor(), pac_accept_loop(state), asio::detached);
  return server;
}

asio::awaitable<void> PacServer::stop() {
  if (!state_->stop_once.take()) co_return;
  std::shared_ptr<tcp::acceptor> acceptor{state_, &state_->acceptor};
  const std::chrono::steady_clock::duration grace = kPacStopGrace;
  co_await net::stop_accept_loop(std::move(acceptor), state_->shutdown, state_->loop_done, grace);
}

std::string PacServer::pac_text() const { return state_->current_text(); }

void PacServer::replace_pac_text(std::string text) {
  std::unique_lock lock{state_->text_mutex};
  state_->text = std::move(text);
}

PacServer::~PacServer() {
  if (state_) state_->shutdown.cancel();
}

}  // namespace vuru::core::local_routing
