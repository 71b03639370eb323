#pragma once
// OwnCommands: the program's own IPC commands as the IPC layer sees them. The table itself lives
// with the commands (commands/command_table.hpp); the permission table and the router reach it
// only through this, so the IPC layer sits below the commands it dispatches to.

#include <optional>
#include <span>
#include <string_view>

#include "desktop/app/app_handle.hpp"
#include "desktop/ipc/invocation.hpp"

namespace vuru::desktop::ipc {

enum class CommandKind { synchronous, asynchronous };

struct OwnCommands {
  // True when a command of exactly this name took the invocation (moved out of `invocation`; its
  // reply follows: at once for a synchronous command, later for an asynchronous one). False when no
  // command has the name; the invocation is then left unanswered and untouched, and the router
  // rejects the call with "Command <name> not found".
  bool (*dispatch)(AppHandle& app, Invocation& invocation) = nullptr;
  // The kind of the command of this name, or nothing for an unknown name.
  std::optional<CommandKind> (*kind)(std::string_view name) = nullptr;
  // Every command name, in length order (then byte order).
  std::span<const std::string_view> (*names)() = nullptr;
};

}  // namespace vuru::desktop::ipc
