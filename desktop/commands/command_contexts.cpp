/*
 * Gives the shell family's context as a pointer that shares ownership of the whole set of
 * registered contexts.
 */
#include "desktop/commands/command_contexts.hpp"

#include "desktop/app/app_handle.hpp"

namespace vuru::desktop::commands {

std::shared_ptr<const ShellContext> registered_shell_context(const AppHandle& app) {
  auto contexts = app.command_contexts();
  if (!contexts) return nullptr;
  return std::shared_ptr<const ShellContext>(contexts, &contexts->shell);
}
}  // namespace vuru::desktop::commands
