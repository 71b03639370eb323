#pragma once
// The WebSocket tunnel's LocalForwardError codes: why a tunnelled WebSocket could not be admitted
// or connected. The code and the message go to the service (WebSocketOpenFailed); the stage stays
// on this device.

#include <string>
#include <string_view>
#include <utility>

#include "core/tunnel_common/local_forward_error.hpp"

namespace vuru::core::tunnel_ws {

using tunnel_common::LocalForwardError;

inline constexpr std::string_view kRequestFailed = "LOCAL_WEBSOCKET_REQUEST_FAILED";
inline constexpr std::string_view kHandshakeFailed = "LOCAL_WEBSOCKET_HANDSHAKE_FAILED";
inline constexpr std::string_view kOpenTimeout = "LOCAL_WEBSOCKET_OPEN_TIMEOUT";
inline constexpr std::string_view kTlsFailed = "LOCAL_WEBSOCKET_TLS_FAILED";
inline constexpr std::string_view kConnectFailed = "LOCAL_WEBSOCKET_CONNECT_FAILED";
inline constexpr std::string_view kConfigRevisionMismatch = "CONFIG_REVISION_MISMATCH";
inline constexpr std::string_view kProjectNotActive = "PROJECT_NOT_ACTIVE_ON_DEVICE";
inline constexpr std::string_view kActivationMismatch = "ACTIVATION_GENERATION_MISMATCH";
inline constexpr std::string_view kTargetConfigNotFound = "TARGET_CONFIG_NOT_FOUND";
inline constexpr std::string_view kTargetConfigDisabled = "TARGET_CONFIG_DISABLED";
inline constexpr std::string_view kTargetHostNotAllowed = "TARGET_HOST_NOT_ALLOWED";

// A failure with kRequestFailed and stage "request", the most common shape.
inline LocalForwardError request_failure(std::string message) { return {std::move(message), kRequestFailed, "request"}; }

}  // namespace vuru::core::tunnel_ws
