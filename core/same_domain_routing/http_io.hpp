#pragma once
// Internal to the proxy's .cpp files: the Beast side of the plain types (request heads, answers,
// the request body reader) and the tasks that take a connection over. Nothing outside this folder
// includes it.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <chrono>
#include <optional>
#include <type_traits>
#include <vector>

#include "core/net/any_tcp_stream.hpp"
#include "core/net/http_stream.hpp"
#include "core/same_domain_routing/dispatch.hpp"

namespace vuru::core::same_domain_routing::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

using TlsStream = beast::ssl_stream<beast::tcp_stream>;
// A tunnel's decrypted stream once its TLS handshake is done.
using TunnelStream = core::net::AnyTcpStream;

// Large enough that 256 header entries of 64 KiB in all reach the forwarding's own checks.
inline constexpr std::uint32_t kHeaderReadLimit = 1024 * 1024;
inline constexpr std::size_t kBodyPieceBytes = 64 * 1024;
inline constexpr std::size_t kDrainLimitBytes = 1024 * 1024;
inline constexpr std::chrono::seconds kDrainTime{2};
inline constexpr std::string_view kLogTarget = "same_domain_routing";

// Beast's header container keeps each name and value length in 16 bits (two of them taken by its
// own separators) and throws, from inside the read, for a longer one: the proxy's parser refuses
// such a field instead, with http::error::header_limit, in the request head and in trailers.
inline constexpr std::size_t kMaxFieldBytes = 65533;

class RequestParser final : public http::request_parser<http::buffer_body> {
 private:
  void on_field_impl(http::field name, beast::string_view name_string, beast::string_view value,
                     boost::system::error_code& ec) override;
};

// A parser for one request: the large header limit, no body limit (forwarding counts it).
void configure_parser(RequestParser& parser);

ProxyRequestHead request_head(const RequestParser::value_type& request);

// The answer as Beast writes it: the given fields in order, then Date, then the length framing.
http::response<http::string_body> beast_response(const ProxyResponse& response, bool keep_alive);

// The end of a connection that is not a failure (the peer closed between requests).
bool is_clean_end(const boost::system::error_code& ec);

// The answer to a request head the parser refused: 431 for a head or field over the limits, 400
// for a malformed one; nothing when the connection ended or failed below HTTP.
std::optional<ProxyResponse> head_refusal(const boost::system::error_code& ec);

// Reads and drops what the client still sends, up to a bound.
template <class Stream>
asio::awaitable<void> drop_incoming(Stream& stream) {
  std::vector<char> sink(kBodyPieceBytes);
  std::size_t dropped = 0;
  while (dropped < kDrainLimitBytes) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    dropped += n;
  }
}

// Writes the refusal of a request head (Connection: close), then ends the connection. The rest
// of the request may still be arriving: it is read and dropped for a moment, so that closing
// with unread bytes does not reset the connection before the client has read the answer.
template <class Stream>
asio::awaitable<void> refuse_head(Stream& stream, const ProxyResponse& refusal, sync::CancellationToken shutdown) {
  using namespace asio::experimental::awaitable_operators;
  constexpr auto as_tuple = asio::as_tuple(asio::use_awaitable);
  const auto response = beast_response(refusal, false);
  auto wrote = co_await (shutdown.cancelled() || net::http_ops::async_write(stream, response, as_tuple));
  if (wrote.index() == 0 || std::get<0>(std::get<1>(wrote))) co_return;
  if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
    boost::system::error_code ignored;
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  }
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer bound{executor, kDrainTime};
  auto drained = co_await (shutdown.cancelled() || bound.async_wait(as_tuple) || drop_incoming(stream));
  (void)drained;
}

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
