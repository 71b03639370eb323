#include "core/net/websocket_stream.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/websocket.hpp>

namespace vuru::core::net::websocket_ops {

void start_read(WebSocketStream& ws, StringBuffer& into, IoHandler handler) { ws.async_read(into, std::move(handler)); }

void start_read(WebSocketStream& ws, boost::beast::flat_buffer& into, IoHandler handler) {
  ws.async_read(into, std::move(handler));
}

void start_write(WebSocketStream& ws, boost::asio::const_buffer message, IoHandler handler) {
  ws.async_write(message, std::move(handler));
}

void start_ping(WebSocketStream& ws, const boost::beast::websocket::ping_data& payload, DoneHandler handler) {
  ws.async_ping(payload, std::move(handler));
}

void start_pong(WebSocketStream& ws, const boost::beast::websocket::ping_data& payload, DoneHandler handler) {
  ws.async_pong(payload, std::move(handler));
}

void start_close(WebSocketStream& ws, const boost::beast::websocket::close_reason& reason, DoneHandler handler) {
  ws.async_close(reason, std::move(handler));
}

void start_handshake(WebSocketStream& ws, boost::beast::websocket::response_type* response, std::string_view host,
                     std::string_view target, DoneHandler handler) {
  if (response) {
    ws.async_handshake(*response, host, target, std::move(handler));
  } else {
    ws.async_handshake(host, target, std::move(handler));
  }
}

void start_accept(WebSocketStream& ws, const UpgradeRequest* request, DoneHandler handler) {
  if (request) {
    ws.async_accept(*request, std::move(handler));
  } else {
    ws.async_accept(std::move(handler));
  }
}

}  // namespace vuru::core::net::websocket_ops
