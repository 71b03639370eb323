#pragma once
// Builds the command families' contexts (commands/command_contexts.hpp) once over the services
// and the state setup made; the shell registers them beside the state (AppHandle).

#include <memory>

#include "desktop/commands/command_contexts.hpp"

namespace vuru::desktop {
class AppState;
}

namespace vuru::desktop::composition {

// The contexts over `state`'s services; each shares the ownership of what it refers to, so it
// stays valid as long as it is held. The session operations a family triggers run on `state`.
std::shared_ptr<const commands::CommandContexts> contexts_over(const std::shared_ptr<AppState>& state);

}  // namespace vuru::desktop::composition
