#pragma once
// `internal_devtools_open`: opens the web inspector of the main window for internal accounts.
// Online mode and a session are required; the account's permission flags must grant
// "internal.platform_overview.enabled"; the session must still be the same one (id and user)
// after the flags arrived. Answers null once the open request is handed to the GUI loop.

#include <boost/asio/awaitable.hpp>

#include <string_view>

#include "core/common/result.hpp"
#include "core/error/command_error.hpp"
#include "desktop/app/app_handle.hpp"
#include "desktop/commands/internal_devtools_context.hpp"
#include "desktop/ipc/invocation.hpp"

namespace vuru::desktop::commands {

namespace internal_devtools_commands {
// Category AUTHORIZATION, HTTP status 403, no details.
core::CommandError authorization_error(std::string_view code, std::string_view message, bool retryable);
// The window lookup's answer, or MAIN_WINDOW_NOT_FOUND (DESKTOP, no status, not retryable).
core::Result<void, core::CommandError> require_main_window(const core::Result<void, WindowError>& lookup);
}  // namespace internal_devtools_commands

// `shell` gives the main window only (Shell::open_main_window_devtools).
boost::asio::awaitable<void> internal_devtools_open(const InternalDevtoolsContext& context, Shell& shell,
                                                    ipc::Invocation invocation);

}  // namespace vuru::desktop::commands
