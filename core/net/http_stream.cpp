#include "core/net/http_stream_impl.hpp"

namespace vuru::core::net::http_ops {

// The servers' side on plain TCP streams: the routing proxy and the fake service. Those on
// AnyTcpStream are in http_stream_any.cpp, each half one compile step of its own.
template void start_read_header(beast::tcp_stream&, beast::flat_buffer&, http::basic_parser<true>&, IoHandler);
template void start_read(beast::tcp_stream&, beast::flat_buffer&, http::basic_parser<true>&, IoHandler);
template void start_write(beast::tcp_stream&, const http::response<http::string_body>&, IoHandler);

}  // namespace vuru::core::net::http_ops
