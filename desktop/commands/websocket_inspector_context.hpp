#pragma once
// What the WebSocket inspector commands work on: the application's one inspector, which the
// agent's WebSocket workers record into (lifecycle::AgentHost owns it). Never null in a
// registered context.

#include <memory>

#include "core/tunnel_ws/inspector.hpp"

namespace vuru::desktop::commands {

struct WebSocketInspectorContext {
  std::shared_ptr<core::tunnel_ws::WebSocketInspector> inspector;
};

}  // namespace vuru::desktop::commands
