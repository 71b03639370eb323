#pragma once
// What the realtime commands work on: the state's realtime control (manager_controls.hpp), and
// whether the working mode is online now (the state's session answers it at each call). Neither
// is empty in a registered context.

#include <functional>
#include <memory>

#include "desktop/app_state/manager_controls.hpp"

namespace vuru::desktop::commands {

struct RealtimeContext {
  std::shared_ptr<RealtimeControl> control;
  std::function<bool()> is_online;
};

}  // namespace vuru::desktop::commands
