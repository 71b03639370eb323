#pragma once
// LocalForwardError: why a tunnelled WebSocket could not be admitted or connected. The code and
// the message go to the service (WebSocketOpenFailed); the stage stays on this device.

#include <string>
#include <string_view>

namespace vuru::core::tunnel_ws {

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

struct LocalForwardError {
  std::string message;    // for people
  std::string_view code;  // one of the static codes above
  std::string_view stage;  // "request", "config", "project", "target", "handshake", "open", "connect", "tls"

  // A failure with kRequestFailed and stage "request", the most common shape.
  static LocalForwardError request(std::string message) { return {std::move(message), kRequestFailed, "request"}; }

  friend bool operator==(const LocalForwardError&, const LocalForwardError&) = default;
};

}  // namespace vuru::core::tunnel_ws
