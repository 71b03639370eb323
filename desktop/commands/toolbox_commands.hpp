#pragma once
// The toolbox command: one IPC call runs one developer tool and answers the tool's result or its
// CommandError. The CPU-heavy tools run on a process-wide blocking pool.

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "core/toolbox/blocking_pool.hpp"
#include "core/toolbox/toolbox.hpp"
#include "desktop/commands/command.hpp"

namespace vuru::desktop::commands {

// The pool the toolbox's blocking tools share. It lives until the process ends (it is never
// destroyed, so no exit path waits for a key generation in hand).
std::shared_ptr<core::toolbox::BlockingPool> toolbox_blocking_pool();

// The context every toolbox call runs with: the state's exchange-rate cache (its fetch is the
// authorised GET of the rate table) and the blocking pool.
core::toolbox::ToolboxContext toolbox_context(std::shared_ptr<core::toolbox::ExchangeRateCache> exchange_rates);

// toolbox_execute: argument `request` (a ToolboxExecuteRequest); answers the ToolboxExecuteResponse
// or the CommandError. A malformed argument is the shell's invoke error and runs nothing.
boost::asio::awaitable<void> toolbox_execute(AppHandle& app, ipc::Invocation invocation);

}  // namespace vuru::desktop::commands
