#include "core/net/http_stream_impl.hpp"

namespace vuru::core::net::http_ops {

// The servers' side on AnyTcpStream: the routing proxy in a CONNECT tunnel and the fake service.
template void start_read_header(AnyTcpStream&, beast::flat_buffer&, http::basic_parser<true>&, IoHandler);
template void start_read(AnyTcpStream&, beast::flat_buffer&, http::basic_parser<true>&, IoHandler);
template void start_write(AnyTcpStream&, const http::response<http::string_body>&, IoHandler);

}  // namespace vuru::core::net::http_ops
