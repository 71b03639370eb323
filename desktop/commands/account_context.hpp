#pragma once
// What the account commands work on: the session service their REST calls go through, and whether
// the working mode is online now (the state's session answers it at each call). Neither is empty
// in a registered context.

#include <functional>
#include <memory>

#include "core/auth/auth_manager.hpp"

namespace vuru::desktop::commands {

struct AccountContext {
  std::shared_ptr<core::auth::AuthManager> auth;
  std::function<bool()> is_online;
};

}  // namespace vuru::desktop::commands
