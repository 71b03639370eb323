#pragma once
// The definitions behind core/net/http_stream.hpp's operations, for the two files that instantiate
// them (http_stream.cpp: the servers' side; http_stream_client.cpp: the clients'), which compile
// apart so that neither step holds all of Beast's HTTP operations.

#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "core/net/http_stream.hpp"

namespace vuru::core::net::http_ops {

namespace beast = boost::beast;
namespace http = beast::http;

template <class Stream, bool isRequest>
void start_read_header(Stream& stream, beast::flat_buffer& buffer, http::basic_parser<isRequest>& parser,
                       IoHandler handler) {
  http::async_read_header(stream, buffer, parser, std::move(handler));
}

template <class Stream, bool isRequest>
void start_read(Stream& stream, beast::flat_buffer& buffer, http::basic_parser<isRequest>& parser, IoHandler handler) {
  http::async_read(stream, buffer, parser, std::move(handler));
}

template <class Stream, class Message>
void start_write(Stream& stream, const Message& message, IoHandler handler) {
  http::async_write(stream, message, std::move(handler));
}

}  // namespace vuru::core::net::http_ops
