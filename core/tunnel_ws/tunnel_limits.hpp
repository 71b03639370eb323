#pragma once
// The limits the service announces when it registers a WebSocket worker.

#include <chrono>
#include <cstdint>

#include "core/common/result.hpp"
#include "core/tunnel_ws/forward_error.hpp"

namespace vexlin::vuru::v1 {
class WebSocketWorkerRegistered;
}

namespace vuru::core::tunnel_ws {

struct WebSocketTunnelLimits {
  std::uint64_t max_frame_size = 0;   // largest message payload, both directions
  std::uint64_t max_buffer_size = 0;  // largest pending write towards the local peer
  std::uint32_t open_timeout_seconds = 0;
  std::uint32_t idle_timeout_seconds = 0;  // checked only; no idle timer is kept

  // The bound of the local connect: open_timeout_seconds minus 500 ms (0 stays 0).
  std::chrono::milliseconds open_timeout() const noexcept;

  friend bool operator==(const WebSocketTunnelLimits&, const WebSocketTunnelLimits&) = default;
};

// The four values unchanged, or the first failed check (kRequestFailed, stage "request").
Result<WebSocketTunnelLimits, LocalForwardError> validate_tunnel_limits(std::uint32_t open_timeout_seconds,
                                                                        std::uint32_t idle_timeout_seconds,
                                                                        std::uint64_t max_frame_size,
                                                                        std::uint64_t max_buffer_size);
Result<WebSocketTunnelLimits, LocalForwardError> validate_tunnel_limits(
    const ::vexlin::vuru::v1::WebSocketWorkerRegistered& registered);

}  // namespace vuru::core::tunnel_ws
