#pragma once
// The WebSocket operations of core::net::WebSocketStream, compiled once in websocket_stream.cpp
// (messages, control frames) and websocket_handshake.cpp (the opening handshakes).
//
// Each takes any completion token, like the stream's own member of the same name, and starts the
// member with a type-erased handler, so that a file using them instantiates none of Beast's
// WebSocket or HTTP operations. Arguments taken by reference must stay valid until completion,
// as for the members.

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <string>
#include <string_view>

#include "core/net/any_tcp_stream.hpp"

namespace vuru::core::net::websocket_ops {

using IoHandler = AnyTcpStream::IoHandler;
using DoneHandler = AnyTcpStream::DoneHandler;
using UpgradeRequest = boost::beast::http::request<boost::beast::http::empty_body>;
using StringBuffer = boost::asio::dynamic_string_buffer<char, std::char_traits<char>, std::allocator<char>>;

void start_read(WebSocketStream& ws, StringBuffer& into, IoHandler handler);
void start_read(WebSocketStream& ws, boost::beast::flat_buffer& into, IoHandler handler);
void start_read_some(WebSocketStream& ws, StringBuffer& into, std::size_t limit, IoHandler handler);
void start_write(WebSocketStream& ws, boost::asio::const_buffer message, IoHandler handler);
void start_ping(WebSocketStream& ws, const boost::beast::websocket::ping_data& payload, DoneHandler handler);
void start_pong(WebSocketStream& ws, const boost::beast::websocket::ping_data& payload, DoneHandler handler);
void start_close(WebSocketStream& ws, const boost::beast::websocket::close_reason& reason, DoneHandler handler);
void start_handshake(WebSocketStream& ws, boost::beast::websocket::response_type* response, std::string_view host,
                     std::string_view target, DoneHandler handler);
void start_accept(WebSocketStream& ws, const UpgradeRequest* request, DoneHandler handler);

namespace detail {

template <class Signature, class Token, class Start, class... Args>
auto initiate(WebSocketStream& ws, Token&& token, Start start, Args... args) {
  return boost::asio::async_initiate<Token, Signature>(
      [start](auto handler, WebSocketStream* stream, Args... a) {
        start(*stream, a..., ErasedHandler<Signature>{std::move(handler), stream->get_executor()});
      },
      token, &ws, args...);
}

using IoSignature = void(boost::system::error_code, std::size_t);
using DoneSignature = void(boost::system::error_code);

}  // namespace detail

// Reads one message into `into`.
template <class Token>
auto async_read(WebSocketStream& ws, StringBuffer& into, Token&& token) {
  return detail::initiate<detail::IoSignature>(
      ws, token, [](WebSocketStream& s, StringBuffer* b, IoHandler h) { start_read(s, *b, std::move(h)); }, &into);
}

template <class Token>
auto async_read(WebSocketStream& ws, boost::beast::flat_buffer& into, Token&& token) {
  return detail::initiate<detail::IoSignature>(
      ws, token, [](WebSocketStream& s, boost::beast::flat_buffer* b, IoHandler h) { start_read(s, *b, std::move(h)); },
      &into);
}

// Reads the next part of a message into `into`, at most `limit` bytes (0: no limit); the stream's
// is_message_done() then says whether the message is complete.
template <class Token>
auto async_read_some(WebSocketStream& ws, StringBuffer& into, std::size_t limit, Token&& token) {
  return detail::initiate<detail::IoSignature>(
      ws, token,
      [](WebSocketStream& s, StringBuffer* b, std::size_t l, IoHandler h) { start_read_some(s, *b, l, std::move(h)); },
      &into, limit);
}

// Writes one message (text or binary as the stream is set).
template <class Token>
auto async_write(WebSocketStream& ws, boost::asio::const_buffer message, Token&& token) {
  return detail::initiate<detail::IoSignature>(
      ws, token, [](WebSocketStream& s, boost::asio::const_buffer m, IoHandler h) { start_write(s, m, std::move(h)); },
      message);
}

template <class Token>
auto async_ping(WebSocketStream& ws, const boost::beast::websocket::ping_data& payload, Token&& token) {
  return detail::initiate<detail::DoneSignature>(
      ws, token,
      [](WebSocketStream& s, const boost::beast::websocket::ping_data* p, DoneHandler h) { start_ping(s, *p, std::move(h)); },
      &payload);
}

template <class Token>
auto async_pong(WebSocketStream& ws, const boost::beast::websocket::ping_data& payload, Token&& token) {
  return detail::initiate<detail::DoneSignature>(
      ws, token,
      [](WebSocketStream& s, const boost::beast::websocket::ping_data* p, DoneHandler h) { start_pong(s, *p, std::move(h)); },
      &payload);
}

template <class Token>
auto async_close(WebSocketStream& ws, const boost::beast::websocket::close_reason& reason, Token&& token) {
  return detail::initiate<detail::DoneSignature>(
      ws, token,
      [](WebSocketStream& s, const boost::beast::websocket::close_reason* r, DoneHandler h) {
        start_close(s, *r, std::move(h));
      },
      &reason);
}

// The client's upgrade; `response` (optional) receives the server's answer.
template <class Token>
auto async_handshake(WebSocketStream& ws, boost::beast::websocket::response_type* response, std::string_view host,
                     std::string_view target, Token&& token) {
  return detail::initiate<detail::DoneSignature>(
      ws, token,
      [](WebSocketStream& s, boost::beast::websocket::response_type* r, std::string_view h, std::string_view t,
         DoneHandler d) { start_handshake(s, r, h, t, std::move(d)); },
      response, host, target);
}

// The server's answer to an upgrade: to `request` when its head was read already (else null: the
// request is read from the stream first).
template <class Token>
auto async_accept(WebSocketStream& ws, const UpgradeRequest* request, Token&& token) {
  return detail::initiate<detail::DoneSignature>(
      ws, token, [](WebSocketStream& s, const UpgradeRequest* r, DoneHandler h) { start_accept(s, r, std::move(h)); },
      request);
}

}  // namespace vuru::core::net::websocket_ops
