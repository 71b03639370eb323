#pragma once
// What the capture commands work on: the application's one capture store, which the agent's HTTP
// workers record into (lifecycle::AgentHost owns it). Never null in a registered context.

#include <memory>

#include "core/capture/request_debugger.hpp"

namespace vuru::desktop::commands {

struct CaptureContext {
  std::shared_ptr<core::capture::RequestDebugger> debugger;
};

}  // namespace vuru::desktop::commands
