#pragma once
// What internal_devtools_open works on: the session service its permission read goes through,
// and whether the working mode is online now (the state's session answers it at each call).
// Neither is empty in a registered context. The main window it opens the inspector of is the
// shell's (the command gets the shell's handle for that alone).

#include <functional>
#include <memory>

#include "core/auth/auth_manager.hpp"

namespace vuru::desktop::commands {

struct InternalDevtoolsContext {
  std::shared_ptr<core::auth::AuthManager> auth;
  std::function<bool()> is_online;
};

}  // namespace vuru::desktop::commands
