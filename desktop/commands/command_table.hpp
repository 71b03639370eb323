#pragma once
// The table of the program's own IPC commands. dispatch_command finds the command whose name
// equals the invoked name byte for byte and hands it the invocation: the fourteen synchronous
// shell commands run to completion inside the call, every other command becomes a detached task
// on the worker runtime. It checks no permission (that happens before, in the router).

#include <optional>
#include <span>
#include <string_view>

#include "desktop/app/app_handle.hpp"
#include "desktop/ipc/dispatcher.hpp"
#include "desktop/ipc/invocation.hpp"
#include "desktop/ipc/permissions.hpp"

namespace vuru::desktop::commands {

// See ipc::OwnCommands for each contract.
bool dispatch_command(AppHandle& app, ipc::Invocation& invocation);
std::optional<ipc::CommandKind> command_kind(std::string_view name);
std::span<const std::string_view> command_names();

// The three above, as the IPC layer takes them.
const ipc::OwnCommands& own_commands();

// The permission table compiled into this program over these commands (ipc::build_permission_table).
const ipc::PermissionTable& permission_table();

}  // namespace vuru::desktop::commands
