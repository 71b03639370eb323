#pragma once
// What the agent commands work on: the state's agent lifecycle, and whether the working mode is
// online now (the state's session answers it at each call). Neither is empty in a registered
// context.

#include <functional>
#include <memory>

#include "desktop/lifecycle/agent_host.hpp"

namespace vuru::desktop::commands {

struct AgentContext {
  std::shared_ptr<lifecycle::AgentHost> lifecycle;
  std::function<bool()> is_online;
};

}  // namespace vuru::desktop::commands
