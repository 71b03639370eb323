#include "desktop/commands/command_contexts.hpp"

#include "desktop/app_state/app_state.hpp"

namespace vuru::desktop::commands {

std::shared_ptr<const CommandContexts> contexts_over(const std::shared_ptr<AppState>& state) {
  auto contexts = std::make_shared<CommandContexts>();
  contexts->capture.debugger = state->agent_lifecycle().request_debugger();
  // The state owns its REST client; the context keeps the state alive for it.
  contexts->client_release.api_client = std::shared_ptr<const core::api::ApiClient>(state, &state->api_client());
  // The session's own answer at each call; the working mode changes under the contexts.
  const auto is_online = [state] { return state->is_online_mode(); };
  contexts->usage.auth = state->auth_manager();
  contexts->usage.is_online = is_online;
  contexts->realtime.control = std::shared_ptr<RealtimeControl>(state, &state->realtime());
  contexts->realtime.is_online = is_online;
  return contexts;
}

}  // namespace vuru::desktop::commands
