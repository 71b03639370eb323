#include "core/net/http_stream.hpp"

#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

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

// The servers' side: the routing proxy (plain and in a CONNECT tunnel) and the fake service.
template void start_read_header(beast::tcp_stream&, beast::flat_buffer&, http::basic_parser<true>&, IoHandler);
template void start_read_header(AnyTcpStream&, beast::flat_buffer&, http::basic_parser<true>&, IoHandler);
template void start_read(beast::tcp_stream&, beast::flat_buffer&, http::basic_parser<true>&, IoHandler);
template void start_read(AnyTcpStream&, beast::flat_buffer&, http::basic_parser<true>&, IoHandler);
template void start_write(beast::tcp_stream&, const http::response<http::string_body>&, IoHandler);
template void start_write(AnyTcpStream&, const http::response<http::string_body>&, IoHandler);

// The clients' side: the routing tests' and benchmarks' client, plain and in a CONNECT tunnel.
template void start_read_header(beast::tcp_stream&, beast::flat_buffer&, http::basic_parser<false>&, IoHandler);
template void start_read(beast::tcp_stream&, beast::flat_buffer&, http::basic_parser<false>&, IoHandler);
template void start_read(AnyTcpStream&, beast::flat_buffer&, http::basic_parser<false>&, IoHandler);
template void start_write(beast::tcp_stream&, const http::request<http::string_body>&, IoHandler);
template void start_write(AnyTcpStream&, const http::request<http::string_body>&, IoHandler);

}  // namespace vuru::core::net::http_ops
