#pragma once
// What the network commands work on: the state's agent lifecycle (the request executor, the
// capture store and the network-control service come through it), and whether the working mode
// is online now (the state's session answers it at each call). Neither is empty in a registered
// context.

#include <functional>
#include <memory>

#include "desktop/lifecycle/agent_host.hpp"

namespace vuru::desktop::commands {

struct NetworkContext {
  std::shared_ptr<lifecycle::AgentHost> lifecycle;
  std::function<bool()> is_online;
};

}  // namespace vuru::desktop::commands
