#pragma once
// The WebSocket connection of a realtime session, as plain types: one message at a time in, text
// frames and pong replies out. The Beast client (ws_socket.cpp) and the in-memory socket of the
// tests implement it. One task reads; writes come from the session's task only.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <string>

#include "core/error/core_error.hpp"
#include "core/net/url.hpp"

namespace vuru::core::realtime {

struct WsMessage {
  enum class Kind { text, binary, ping, pong, close, end, too_large, failed };
  Kind kind = Kind::end;
  std::string data;  // text or binary content, ping payload
};

class RealtimeSocket {
 public:
  virtual ~RealtimeSocket() = default;
  // The next message; `end` when the stream ended without a close, `failed` on a read error.
  virtual boost::asio::awaitable<WsMessage> read() = 0;
  // One text message, flushed; false when the send failed.
  virtual boost::asio::awaitable<bool> send_text(std::string text) = 0;
  virtual boost::asio::awaitable<bool> send_pong(std::string payload) = 0;
  // A close message without a status code; failures are ignored.
  virtual boost::asio::awaitable<void> close() = 0;
  // Tears the connection down without a close message; a pending read ends.
  virtual void drop() = 0;
};

class RealtimeConnector {
 public:
  virtual ~RealtimeConnector() = default;
  // Opens the WebSocket (TLS for wss) and completes the upgrade; CoreError on failure.
  virtual boost::asio::awaitable<CoreResult<std::shared_ptr<RealtimeSocket>>> connect(const net::Url& url) = 0;
};

struct WsConnectorOptions {
  std::size_t max_message_bytes = 16 * 1024 * 1024 + 1;
  std::optional<std::string> extra_ca_pem;  // a test CA beside the client's public roots
};

// The Beast client: wss verifies the peer against the client's roots with SNI and host-name check.
std::shared_ptr<RealtimeConnector> make_ws_connector(WsConnectorOptions options = {});

}  // namespace vuru::core::realtime
