#pragma once
// The toolbox command: one IPC call runs one developer tool and answers the tool's result or its
// CommandError. Its context is the toolbox's own (core::toolbox::ToolboxContext: the state's
// exchange-rate cache, its toolbox pool for the CPU-heavy tools and its version-7 UUID generator).

#include <boost/asio/awaitable.hpp>

#include "core/toolbox/toolbox.hpp"
#include "desktop/ipc/invocation.hpp"

namespace vuru::desktop::commands {

// toolbox_execute: argument `request` (a ToolboxExecuteRequest); answers the ToolboxExecuteResponse
// or the CommandError. A malformed argument is the shell's invoke error and runs nothing.
boost::asio::awaitable<void> toolbox_execute(const core::toolbox::ToolboxContext& context, ipc::Invocation invocation);

}  // namespace vuru::desktop::commands
