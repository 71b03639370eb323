#pragma once
// What the webhook commands work on: the session service their REST calls go through, the
// state's memory of each inbox's secret header, the state's agent lifecycle (a replay executes
// through it), and whether the working mode is online now (the state's session answers it at
// each call). None is empty in a registered context.

#include <functional>
#include <memory>

#include "core/auth/auth_manager.hpp"
#include "core/webhook_inbox/secret_headers.hpp"
#include "desktop/lifecycle/agent_host.hpp"

namespace vuru::desktop::commands {

struct WebhookContext {
  std::shared_ptr<core::auth::AuthManager> auth;
  std::shared_ptr<core::webhook_inbox::SecretHeaderMemory> secret_headers;
  std::shared_ptr<lifecycle::AgentHost> lifecycle;
  std::function<bool()> is_online;
};

}  // namespace vuru::desktop::commands
