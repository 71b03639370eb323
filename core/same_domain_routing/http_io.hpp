#pragma once
// Internal to the proxy's .cpp files: the Beast side of the plain types (request heads, answers,
// the request body reader) and the tasks that take a connection over. Nothing outside this folder
// includes it.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <vector>

#include "core/net/any_tcp_stream.hpp"
#include "core/net/http_stream.hpp"
#include "core/same_domain_routing/dispatch.hpp"

namespace vuru::core::same_domain_routing::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

using RequestParser = http::request_parser<http::buffer_body>;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;
// A tunnel's decrypted stream once its TLS handshake is done.
using TunnelStream = core::net::AnyTcpStream;

// Large enough that 256 header entries of 64 KiB in all reach the forwarding's own checks.
inline constexpr std::uint32_t kHeaderReadLimit = 1024 * 1024;
inline constexpr std::size_t kBodyPieceBytes = 64 * 1024;
inline constexpr std::string_view kLogTarget = "same_domain_routing";

// A parser for one request: the large header limit, no body limit (forwarding counts it).
void configure_parser(RequestParser& parser);

ProxyRequestHead request_head(const RequestParser::value_type& request);

// The answer as Beast writes it: the given fields in order, then Date, then the length framing.
http::response<http::string_body> beast_response(const ProxyResponse& response, bool keep_alive);

// The end of a connection that is not a failure (the peer closed between requests).
bool is_clean_end(const boost::system::error_code& ec);

std::string error_text(const boost::system::error_code& ec);

// Reads the body of the request whose head `parser` holds, piece by piece.
template <class Stream>
class BeastBodyReader final : public RequestBodyReader {
 public:
  BeastBodyReader(Stream& stream, beast::flat_buffer& buffer, RequestParser& parser, bool expects_continue)
      : stream_{stream}, buffer_{buffer}, parser_{parser}, expects_continue_{expects_continue} {}

  asio::awaitable<Piece> next() override {
    if (parser_.is_done()) co_return Piece{};
    if (expects_continue_) {
      // The client waits for this before it sends the body.
      expects_continue_ = false;
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                                                asio::as_tuple(asio::use_awaitable));
      (void)n;
      if (ec) co_return Piece{Piece::Kind::failed, {}};
    }
    piece_.resize(kBodyPieceBytes);
    auto& body = parser_.get().body();
    body.data = piece_.data();
    body.size = piece_.size();
    auto [ec, n] = co_await net::http_ops::async_read(stream_, buffer_, parser_, asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (ec && ec != http::error::need_buffer) co_return Piece{Piece::Kind::failed, {}};
    const std::size_t filled = piece_.size() - body.size;
    co_return Piece{Piece::Kind::data, std::string(piece_.data(), filled)};
  }

 private:
  Stream& stream_;
  beast::flat_buffer& buffer_;
  RequestParser& parser_;
  bool expects_continue_;
  std::vector<char> piece_;
};

// True when the request asks for "100-continue".
bool expects_continue(const ProxyRequestHead& head);

// The tunnel task of an admitted CONNECT: TLS with the route's leaf, then HTTP/1.1 inside.
asio::awaitable<void> serve_connect_tunnel(beast::tcp_stream stream, beast::flat_buffer leftover, RouteLookup lookup,
                                           ProxyServiceContext context);

// The browser side of an admitted WebSocket upgrade: writes the 101, then relays until an end.
asio::awaitable<void> relay_websocket(TunnelStream stream, http::request<http::empty_body> request,
                                      WebSocketUpgrade upgrade, sync::CancellationToken shutdown);

}  // namespace vuru::core::same_domain_routing::detail
