#pragma once
// The reply of every command whose subsystem is not part of this build yet: a CommandError of
// category "INTERNAL", code "COMMAND_NOT_AVAILABLE", not retryable. Never a fake success.

#include <string_view>

#include "core/error/command_error.hpp"
#include "desktop/commands/command.hpp"

namespace vuru::desktop::commands {

inline constexpr std::string_view kCommandNotAvailable = "COMMAND_NOT_AVAILABLE";

core::CommandError command_not_available(std::string_view command);

void unavailable_sync(AppHandle& app, ipc::Invocation& invocation);
boost::asio::awaitable<void> unavailable_async(AppHandle& app, ipc::Invocation invocation);

}  // namespace vuru::desktop::commands
