#pragma once
// The WebSocket tunnel's LocalForwardError codes: why a tunnelled WebSocket could not be admitted
// or connected. The code and the message go to the service (WebSocketOpenFailed); the stage stays
// on this device.

#include <string>
#include <string_view>
#include <utility>

#include "core/tunnel_common/admission.hpp"
#include "core/tunnel_common/local_forward_error.hpp"

namespace vuru::core::tunnel_ws {

using tunnel_common::LocalForwardError;

inline constexpr std::string_view kRequestFailed = "LOCAL_WEBSOCKET_REQUEST_FAILED";
inline constexpr std::string_view kHandshakeFailed = "LOCAL_WEBSOCKET_HANDSHAKE_FAILED";
inline constexpr std::string_view kOpenTimeout = "LOCAL_WEBSOCKET_OPEN_TIMEOUT";
inline constexpr std::string_view kTlsFailed = "LOCAL_WEBSOCKET_TLS_FAILED";
inline constexpr std::string_view kConnectFailed = "LOCAL_WEBSOCKET_CONNECT_FAILED";
// The codes both tunnels use.
using tunnel_common::kActivationMismatch;
using tunnel_common::kConfigRevisionMismatch;
using tunnel_common::kProjectNotActive;
using tunnel_common::kTargetConfigDisabled;
using tunnel_common::kTargetConfigNotFound;
using tunnel_common::kTargetHostNotAllowed;

// A failure with kRequestFailed and stage "request", the most common shape.
inline LocalForwardError request_failure(std::string message) { return {std::move(message), kRequestFailed, "request"}; }

}  // namespace vuru::core::tunnel_ws
