/*
 * Starts the read, write, ping, pong and close operations of a Beast WebSocket stream with
 * type-erased handlers, so the templates behind them are instantiated here. The functions do not
 * wait: the handler receives the outcome.
 */
#include "core/net/websocket_stream.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/websocket.hpp>

namespace vuru::core::net::websocket_ops {

void start_read(WebSocketStream& ws, StringBuffer& into, IoHandler handler) { ws.async_read(into, std::move(handler)); }

void start_read(WebSocketStream& ws, boost::beast::flat_buffer& into, IoHandler handler) {
  ws.async_read(into, std::move(handler));
}

void start_read_some(WebSocketStream& ws, StringBuffer& into, std::size_t limit, IoHandler handler) {
  ws.async_read_some(into, limit, std::move(handler));
}

// The const_buffer is only a view: the bytes it points to must stay alive and unchanged until the
// handler has run.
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

}  // namespace vuru::core::net::websocket_ops
