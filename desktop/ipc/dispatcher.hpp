#pragma once
// dispatch_command: the one entry of the program's own IPC commands. It finds the command whose
// name equals the invoked name byte for byte and hands it the invocation: the fourteen synchronous
// shell commands run to completion inside the call, every other command becomes a detached task
// on the worker runtime. It checks no permission (that happens before, in the router).

#include <optional>
#include <span>
#include <string_view>

#include "desktop/app/app_handle.hpp"
#include "desktop/ipc/invocation.hpp"

namespace vuru::desktop::ipc {

// True when a command of exactly this name took the invocation (moved out of `invocation`; its
// reply follows: at once for a synchronous command, later for an asynchronous one). False when no
// command has the name; the invocation is then left unanswered and untouched, and the caller
// rejects the call with "Command <name> not found".
bool dispatch_command(AppHandle& app, Invocation& invocation);

enum class CommandKind { synchronous, asynchronous };

// The kind of the command of this name, or nothing for an unknown name.
std::optional<CommandKind> command_kind(std::string_view name);

// Every command name of the table, in length order (then byte order).
std::span<const std::string_view> command_names();

}  // namespace vuru::desktop::ipc
