#pragma once
// Beast's HTTP/1.1 reads and writes on the client's TCP streams, compiled once: the servers' side
// in http_stream.cpp (plain TCP) and http_stream_any.cpp (AnyTcpStream), the clients' in
// http_stream_client.cpp.
//
// Each takes any completion token, like Beast's function of the same name, and starts Beast's
// operation with a type-erased handler, so that a file using them instantiates none of Beast's
// HTTP read or write operations. The stream, buffer, parser and message must stay valid until
// completion, as for Beast's. The streams and messages instantiated are those the two files list
// (beast::tcp_stream and AnyTcpStream; string-bodied messages); any other combination fails to
// link.

#include <boost/asio/async_result.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/message.hpp>

#include <cstddef>

#include "core/net/any_tcp_stream.hpp"

namespace vuru::core::net::http_ops {

using IoHandler = AnyTcpStream::IoHandler;

template <class Stream, bool isRequest>
void start_read_header(Stream& stream, boost::beast::flat_buffer& buffer, boost::beast::http::basic_parser<isRequest>& parser,
                       IoHandler handler);
template <class Stream, bool isRequest>
void start_read(Stream& stream, boost::beast::flat_buffer& buffer, boost::beast::http::basic_parser<isRequest>& parser,
                IoHandler handler);
template <class Stream, class Message>
void start_write(Stream& stream, const Message& message, IoHandler handler);

namespace detail {

template <class Stream, class Token, class Start, class... Args>
auto initiate(Stream& stream, Token&& token, Start start, Args... args) {
  return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
      [start](auto handler, Stream* s, Args... a) { start(*s, a..., IoHandler{std::move(handler), s->get_executor()}); },
      token, &stream, args...);
}

}  // namespace detail

// Reads a message's head into `parser` (a request or response parser of any body).
template <class Stream, bool isRequest, class Token>
auto async_read_header(Stream& stream, boost::beast::flat_buffer& buffer,
                       boost::beast::http::basic_parser<isRequest>& parser, Token&& token) {
  using Parser = boost::beast::http::basic_parser<isRequest>;
  return detail::initiate(
      stream, token,
      [](Stream& s, boost::beast::flat_buffer* b, Parser* p, IoHandler h) { start_read_header(s, *b, *p, std::move(h)); },
      &buffer, &parser);
}

// Reads the rest of the message into `parser`: until it is done, or (a buffer body) until the
// body buffer is full, which ends with http::error::need_buffer.
template <class Stream, bool isRequest, class Token>
auto async_read(Stream& stream, boost::beast::flat_buffer& buffer, boost::beast::http::basic_parser<isRequest>& parser,
                Token&& token) {
  using Parser = boost::beast::http::basic_parser<isRequest>;
  return detail::initiate(
      stream, token,
      [](Stream& s, boost::beast::flat_buffer* b, Parser* p, IoHandler h) { start_read(s, *b, *p, std::move(h)); },
      &buffer, &parser);
}

// Writes the whole message.
template <class Stream, bool isRequest, class Body, class Fields, class Token>
auto async_write(Stream& stream, const boost::beast::http::message<isRequest, Body, Fields>& message, Token&& token) {
  using Message = boost::beast::http::message<isRequest, Body, Fields>;
  return detail::initiate(
      stream, token, [](Stream& s, const Message* m, IoHandler h) { start_write(s, *m, std::move(h)); }, &message);
}

}  // namespace vuru::core::net::http_ops
