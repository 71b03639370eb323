#pragma once
// For .cpp files that already hold Beast streams (the same-domain proxy's tunnels): wraps an open
// WebSocket stream, of either role, in the LocalWebSocket the relays move frames over.
// Keeps Beast out of every other header.

#include <boost/beast/websocket/stream.hpp>

#include <cstdint>
#include <memory>

#include "core/net/any_tcp_stream.hpp"
#include "core/tunnel_ws/local_connection.hpp"

namespace vuru::core::tunnel_ws {

// The stream must be open (handshake done); its message limit is the caller's to set.
std::unique_ptr<LocalWebSocket> adopt_websocket(core::net::WebSocketStream ws, std::uint64_t max_buffer_size);

}  // namespace vuru::core::tunnel_ws
