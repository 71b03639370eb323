// The opening handshakes of core::net::WebSocketStream. Apart from the message operations of
// websocket_stream.cpp, so that the two halves of Beast's WebSocket code compile side by side.
#include "core/net/websocket_stream.hpp"

#include <boost/beast/websocket.hpp>

namespace vuru::core::net::websocket_ops {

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
