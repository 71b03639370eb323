#pragma once
// What the WebSocket relay sends the service on its work stream: a tunnel's frames, its close
// notice, and the answer to an open. Internal to core/tunnel_ws (worker_session.cpp).

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "core/error/core_error.hpp"
#include "core/tunnel_ws/close_rules.hpp"
#include "core/tunnel_ws/forward_error.hpp"
#include "core/tunnel_ws/handshake_headers.hpp"
#include "core/tunnel_ws/work_stream.hpp"

namespace vuru::core::tunnel_ws {

// How a tunnel ended: what its close notice tells the service and the inspector records.
struct TunnelCloseRecord {
  std::string websocket_id;
  std::string reason;
  std::uint64_t upstream_bytes = 0;
  std::uint64_t downstream_bytes = 0;
  std::uint16_t close_code = kCloseInternalError;
};

// Every send fails the same way, with a protocol error saying the send queue is closed: the call
// is over, and the stream's reader learns why. Use from the relay's strand.
class Upstream {
 public:
  explicit Upstream(WorkStream& stream) : stream_{stream} {}

  // `message`, once it is written.
  boost::asio::awaitable<CoreResult<void>> send(::vexlin::vuru::v1::ClientWebSocketMessage message);
  // One frame of the tunnel, queued, not waited for: the relay goes on while gRPC writes it, in
  // order with every later message. A write that fails later ends the stream.
  boost::asio::awaitable<CoreResult<void>> queue_frame(const std::string& websocket_id, std::uint32_t frame_type,
                                                       std::string payload);
  // The tunnel's close notice; the reason is sanitized again.
  boost::asio::awaitable<CoreResult<void>> send_close(const TunnelCloseRecord& record);
  // An open that failed with `error`.
  boost::asio::awaitable<CoreResult<void>> send_open_failure(const std::string& websocket_id,
                                                             const LocalForwardError& error);
  // An open the local server accepted, with its handshake's response headers.
  boost::asio::awaitable<CoreResult<void>> send_opened(const std::string& websocket_id,
                                                       const std::vector<RawHeader>& response_headers);

 private:
  WorkStream& stream_;
};

}  // namespace vuru::core::tunnel_ws
