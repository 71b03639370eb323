#include "desktop/shell/debugging_environment.hpp"

#include <array>
#include <cstdlib>
#include <string>

namespace vuru::desktop::shell {
namespace {

constexpr std::array<std::string_view, 10> kDebuggingVariables{
    "WEBKIT_INSPECTOR_SERVER",       // the remote inspector's listener
    "WEBKIT_INSPECTOR_HTTP_SERVER",  // the same, served over HTTP to a browser
    "WEBKIT_INSPECTOR_PIPE",         // the remote inspector on inherited file descriptors
    "WEBKIT_INJECTED_BUNDLE_PATH",   // a folder whose bundle the web process loads
    "WEBKIT_EXEC_PATH",              // another web and network process program
    "GTK_DEBUG",                     // "interactive" opens the GTK inspector on the window
    "GTK_INSPECTOR_DISPLAY",         // shows that inspector on another display
    "GTK_INSPECTOR_BACKEND",         // or another backend: "broadway" serves it to a browser
    "GTK_MODULES",                   // modules GTK loads into the process
    "GTK3_MODULES",
};

}  // namespace

std::span<const std::string_view> debugging_environment_variables() { return kDebuggingVariables; }

void clear_debugging_environment() {
  for (std::string_view name : kDebuggingVariables) ::unsetenv(std::string(name).c_str());
}

}  // namespace vuru::desktop::shell
