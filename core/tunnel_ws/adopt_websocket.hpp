#pragma once
// For .cpp files that already hold Beast streams (the same-domain proxy's tunnels): wraps an open
// WebSocket stream over TLS, of either role, in the LocalWebSocket the relays move frames over.
// Keeps Beast out of every other header.

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <cstdint>
#include <memory>

#include "core/tunnel_ws/local_connection.hpp"

namespace vuru::core::tunnel_ws {

using TlsWebSocketStream = boost::beast::websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>>;

// The stream must be open (handshake done); its message limit is the caller's to set.
std::unique_ptr<LocalWebSocket> adopt_tls_websocket(TlsWebSocketStream ws, std::uint64_t max_buffer_size);

}  // namespace vuru::core::tunnel_ws
