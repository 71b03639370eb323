#pragma once
// The WebSocket worker's call: the work stream, and what one read of it gives. Internal to
// core/tunnel_ws.

#include "agent_tunnel.pb.h"

#include "core/common/result.hpp"
#include "core/control/cq_stream.hpp"

namespace vuru::core::tunnel_ws {

using WorkStream =
    control::CqStream<::vexlin::vuru::v1::ClientWebSocketMessage, ::vexlin::vuru::v1::ServerWebSocketMessage>;
// A message of the service, or the end of its side of the stream.
using ServerRead = Result<::vexlin::vuru::v1::ServerWebSocketMessage, control::StreamClosed>;

}  // namespace vuru::core::tunnel_ws
