#pragma once
// LocalForwardError: why a tunnelled request or WebSocket could not be admitted or served on this
// device. Its code and message go back to the service; its stage stays on the device (capture
// records, logs). Each tunnel area names its own codes and its own "request" failure.

#include <string>
#include <string_view>
#include <utility>

namespace vuru::core::tunnel_common {

struct LocalForwardError {
  std::string message;     // for people
  std::string_view code;   // static text sent to the service
  std::string_view stage;  // static text: "request", "config", "project", "target", "handshake", "timeout", ...

  friend bool operator==(const LocalForwardError&, const LocalForwardError&) = default;
};

}  // namespace vuru::core::tunnel_common
