#pragma once
// The toolbox command: one IPC call runs one developer tool and answers the tool's result or its
// CommandError. The CPU-heavy tools run on the state's toolbox pool.

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "core/toolbox/tool_pool.hpp"
#include "core/toolbox/toolbox.hpp"
#include "desktop/commands/command.hpp"

namespace vuru::desktop {
class AppState;
}  // namespace vuru::desktop

namespace vuru::desktop::commands {

// The context every toolbox call runs with: the state's exchange-rate cache (its fetch is the
// authorised GET of the rate table), its toolbox pool and its version-7 UUID generator.
core::toolbox::ToolboxContext toolbox_context(const AppState& state);

// toolbox_execute: argument `request` (a ToolboxExecuteRequest); answers the ToolboxExecuteResponse
// or the CommandError. A malformed argument is the shell's invoke error and runs nothing.
boost::asio::awaitable<void> toolbox_execute(AppHandle& app, ipc::Invocation invocation);

}  // namespace vuru::desktop::commands
