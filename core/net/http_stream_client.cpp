#include "core/net/http_stream_impl.hpp"

namespace vuru::core::net::http_ops {

// The clients' side: the routing tests' and benchmarks' client, plain and in a CONNECT tunnel.
template void start_read_header(beast::tcp_stream&, beast::flat_buffer&, http::basic_parser<false>&, IoHandler);
template void start_read(beast::tcp_stream&, beast::flat_buffer&, http::basic_parser<false>&, IoHandler);
template void start_read(AnyTcpStream&, beast::flat_buffer&, http::basic_parser<false>&, IoHandler);
template void start_write(beast::tcp_stream&, const http::request<http::string_body>&, IoHandler);
template void start_write(AnyTcpStream&, const http::request<http::string_body>&, IoHandler);

}  // namespace vuru::core::net::http_ops
