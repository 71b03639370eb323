#pragma once
// Environment variables through which WebKit or GTK open a debugging listener or load code into
// the program: the remote inspector (whose page runs script in the main window with the IPC bridge
// and its key), the GTK inspector, extra GTK modules, another injected bundle or web process.

#include <span>
#include <string_view>

namespace vuru::desktop::shell {

// The names cleared by `clear_debugging_environment`.
std::span<const std::string_view> debugging_environment_variables();

// Removes every such variable from the process environment, so that neither this process nor the
// web engine's processes it starts see them. The shipped program calls it first thing in main,
// before any thread starts (the environment is not thread-safe) and before GTK or WebKit read it;
// the test client keeps them, as its WebDriver sessions go through the remote inspector.
void clear_debugging_environment();

}  // namespace vuru::desktop::shell
