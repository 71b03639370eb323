/*
 * Checks the limits announced at worker registration and derives the bound of the local connect
 * from them. The message overload only unpacks its fields into the other one, so both report the
 * same first failure.
 */
#include "core/tunnel_ws/tunnel_limits.hpp"

#include "agent_tunnel.pb.h"

namespace vuru::core::tunnel_ws {

std::chrono::milliseconds WebSocketTunnelLimits::open_timeout() const noexcept {
  // Widened before multiplying: 4294968 s times 1000 no longer fits in 32 bits.
  const std::chrono::milliseconds full{static_cast<std::int64_t>(open_timeout_seconds) * 1000};
  // 10 s gives 9500 ms and 1 s gives 500 ms; the clamp keeps 0 from going negative.
  return full > std::chrono::milliseconds{500} ? full - std::chrono::milliseconds{500} : std::chrono::milliseconds{0};
}

Result<WebSocketTunnelLimits, LocalForwardError> validate_tunnel_limits(std::uint32_t open_timeout_seconds,
                                                                        std::uint32_t idle_timeout_seconds,
                                                                        std::uint64_t max_frame_size,
                                                                        std::uint64_t max_buffer_size) {
  if (open_timeout_seconds == 0) return request_failure("Server下发的WebSocket握手超时必须大于0");
  if (idle_timeout_seconds == 0) return request_failure("Server下发的WebSocket空闲超时必须大于0");
  if (max_frame_size == 0) return request_failure("Server下发的WebSocket帧大小限制必须大于0");
  if (max_buffer_size == 0) return request_failure("Server下发的WebSocket缓冲限制必须大于0");
  // Equal sizes pass; a smaller buffer could not hold one frame of the largest size.
  if (max_buffer_size < max_frame_size) return request_failure("Server下发的WebSocket缓冲限制不能小于单帧限制");
  // Filled by position in the struct's order, sizes first; swapping the two sizes would still
  // compile.
  return WebSocketTunnelLimits{max_frame_size, max_buffer_size, open_timeout_seconds, idle_timeout_seconds};
}

Result<WebSocketTunnelLimits, LocalForwardError> validate_tunnel_limits(
    const ::vexlin::vuru::v1::WebSocketWorkerRegistered& registered) {
  return validate_tunnel_limits(registered.open_timeout_seconds(), registered.idle_timeout_seconds(),
                                registered.max_frame_size(), registered.max_buffer_size());
}

}  // namespace vuru::core::tunnel_ws
