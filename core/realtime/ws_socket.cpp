// The Beast WebSocket client of the realtime session. Everything Beast stays in this file.

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>

#include <exception>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/api/web_pki_roots.hpp"
#include "core/net/websocket_stream.hpp"
#include "core/realtime/socket.hpp"

namespace vuru::core::realtime {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

using Ws = core::net::WebSocketStream;
namespace ws_ops = core::net::websocket_ops;

CoreError connect_failed() { return CoreError::realtime("REALTIME_CONNECT_FAILED", "无法建立 Realtime WSS 连接", true); }

class BeastSocket final : public RealtimeSocket, public std::enable_shared_from_this<BeastSocket> {
 public:
  explicit BeastSocket(Ws ws) : ws_(std::move(ws)) {}

  Ws& ws() { return ws_; }

  asio::awaitable<WsMessage> read() override {
    beast::flat_buffer buffer;
    auto [ec, n] = co_await ws_ops::async_read(ws_, buffer, kAsTuple);
    (void)n;
    if (ec == websocket::error::closed) co_return WsMessage{WsMessage::Kind::close, {}};
    if (ec == websocket::error::message_too_big || ec == websocket::error::buffer_overflow) {
      co_return WsMessage{WsMessage::Kind::too_large, {}};
    }
    if (ec == asio::error::eof || ec == asio::error::connection_reset || ec == ssl::error::stream_truncated ||
        ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) {
      co_return WsMessage{WsMessage::Kind::end, {}};
    }
    if (ec) co_return WsMessage{WsMessage::Kind::failed, {}};
    co_return WsMessage{ws_.got_text() ? WsMessage::Kind::text : WsMessage::Kind::binary,
                        beast::buffers_to_string(buffer.data())};
  }

  asio::awaitable<bool> send_text(std::string text) override {
    ws_.text(true);
    auto [ec, n] = co_await ws_ops::async_write(ws_, asio::buffer(text), kAsTuple);
    (void)n;
    co_return !ec;
  }

  asio::awaitable<bool> send_pong(std::string payload) override {
    websocket::ping_data data;
    if (payload.size() > data.max_size()) co_return false;
    data.assign(payload.begin(), payload.end());
    auto [ec] = co_await ws_ops::async_pong(ws_, data, kAsTuple);
    co_return !ec;
  }

  asio::awaitable<void> close() override {
    const websocket::close_reason reason{websocket::close_code::none};
    auto [ec] = co_await ws_ops::async_close(ws_, reason, kAsTuple);
    (void)ec;
  }

  void drop() override {
    auto self = this->shared_from_this();
    asio::post(ws_.get_executor(), [self] {
      boost::system::error_code ignored;
      beast::get_lowest_layer(self->ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
      beast::get_lowest_layer(self->ws_).socket().close(ignored);
    });
  }

 private:
  Ws ws_;
};

class BeastConnector final : public RealtimeConnector {
 public:
  explicit BeastConnector(WsConnectorOptions options) : options_(std::move(options)) {}

  asio::awaitable<CoreResult<std::shared_ptr<RealtimeSocket>>> connect(const core::net::Url& url) override {
    auto executor = co_await asio::this_coro::executor;
    const bool tls = url.scheme() == "wss";
    const auto port = url.port_or_default().value_or(tls ? 443 : 80);
    tcp::resolver resolver(executor);
    const std::string host_name = url.host();
    const std::string service = std::to_string(port);
    auto [rec, endpoints] = co_await resolver.async_resolve(host_name, service, kAsTuple);
    if (rec) co_return connect_failed();
    std::string target = url.path().empty() ? "/" : url.path();
    if (url.query()) target += "?" + *url.query();
    const std::string host = url.port() ? url.host() + ":" + std::to_string(*url.port()) : url.host();

    if (!tls) {
      beast::tcp_stream stream{executor};
      auto [cec, endpoint] = co_await stream.async_connect(endpoints, kAsTuple);
      (void)endpoint;
      if (cec) co_return connect_failed();
      Ws ws{core::net::AnyTcpStream{std::move(stream)}};
      co_return co_await finish(std::move(ws), host, target);
    }
    ssl::context* tls_config = tls_context();
    if (tls_config == nullptr) co_return connect_failed();
    core::net::TlsTcpStream stream{beast::tcp_stream{executor}, *tls_config};
    if (!SSL_set_tlsext_host_name(stream.native_handle(), url.host().c_str())) co_return connect_failed();
    stream.set_verify_callback(ssl::host_name_verification(url.host()));
    auto [cec, endpoint] = co_await beast::get_lowest_layer(stream).async_connect(endpoints, kAsTuple);
    (void)endpoint;
    if (cec) co_return connect_failed();
    auto [hec] = co_await stream.async_handshake(ssl::stream_base::client, kAsTuple);
    if (hec) co_return connect_failed();
    Ws ws{core::net::AnyTcpStream{std::move(stream)}};
    co_return co_await finish(std::move(ws), host, target);
  }

 private:
  asio::awaitable<CoreResult<std::shared_ptr<RealtimeSocket>>> finish(Ws connected, const std::string& host,
                                                                     const std::string& target) {
    auto socket = std::make_shared<BeastSocket>(std::move(connected));
    auto& ws = socket->ws();
    ws.read_message_max(options_.max_message_bytes);
    ws.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
      request.set(beast::http::field::user_agent, "Vexlin-Vuru-Client/1.0.4");
    }));
    auto [wec] = co_await ws_ops::async_handshake(ws, nullptr, host, target, kAsTuple);
    if (wec) co_return connect_failed();
    co_return std::shared_ptr<RealtimeSocket>(socket);
  }

  // Made at the first wss connection, not with the connector: the connector is made at start, and
  // parsing the web PKI roots into a context costs about 0.8 MB of heap that a signed-out client,
  // or one on plain ws, never uses. None when OpenSSL cannot make one (its allocation failed): the
  // connection then fails as any other, and the next one tries again.
  ssl::context* tls_context() noexcept {
    try {
      // Only the constructor throws, before anything is kept; call_once then lets a later call try.
      std::call_once(tls_made_, [this] {
        tls_.emplace(ssl::context::tls_client);
        SSL_CTX_set_min_proto_version(tls_->native_handle(), TLS1_2_VERSION);
        const std::string_view roots = api::web_pki_roots_pem();
        boost::system::error_code ec;
        tls_->add_certificate_authority(asio::buffer(roots.data(), roots.size()), ec);
        if (options_.extra_ca_pem) tls_->add_certificate_authority(asio::buffer(*options_.extra_ca_pem), ec);
        tls_->set_verify_mode(ssl::verify_peer);
      });
    } catch (const std::exception&) {
      return nullptr;
    }
    return &*tls_;
  }

  WsConnectorOptions options_;
  std::once_flag tls_made_;
  std::optional<ssl::context> tls_;
};

}  // namespace

std::shared_ptr<RealtimeConnector> make_ws_connector(WsConnectorOptions options) {
  return std::make_shared<BeastConnector>(std::move(options));
}

}  // namespace vuru::core::realtime
