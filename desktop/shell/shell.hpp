#pragma once
// The desktop client on GTK 3 and WebKitGTK 4.1. This header is free of GTK; the GTK and WebKit
// calls stay in the shell's .cpp files.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/composition/setup.hpp"

namespace vuru::desktop::shell {

// Runs the client for these arguments: the single-instance check (a later start hands over and
// returns 0), the application context, the hidden main window, the setup step and the event loop
// until an exit is requested. SIGTERM and SIGINT run the same stop sequence as the tray's Quit
// (exit code 0), also while the setup waits on the keyring's unlock prompt: that wait ends, and a
// start that then cannot go on ends with exit code 0 and no window. A failed setup shows a window
// that says why and what to do, and ends with exit code 1 once the user closes it or a stop signal
// comes. Returns the process exit code.
int run_client(const std::vector<std::string>& args);
// What a test build of the client may turn on; the shipped program runs with none of it.
struct TestHooks {
  // The main window's view is made for automation and handed to a WebDriver session that WebKit's
  // remote inspector (WEBKIT_INSPECTOR_SERVER) starts.
  bool automation = false;
  // A URL the client opens in the system's browser goes through this first (the demo leads the
  // portal's https address to its plain public front); unset: as it is.
  std::function<std::string(std::string_view url)> rewrite_opened_url;
  // When set, a URL to open is appended to this file as a line instead of opening a browser.
  std::filesystem::path opened_urls_file;
};

// The same with the application state built by `make_state` (a client pointed at a test service).
int run_client_with(const std::vector<std::string>& args, composition::StateFactory make_state, TestHooks hooks = {});

}  // namespace vuru::desktop::shell
