#pragma once
// Process entry: picks the one-shot clean-up or the desktop client from the command line.

#include <string>
#include <vector>

#include "core/common/result.hpp"

namespace vuru::desktop {

inline constexpr const char* kCleanupLocalRoutingSwitch = "--cleanup-local-routing";
inline constexpr const char* kMinimizedSwitch = "--minimized";

// Exit codes of the clean-up path.
inline constexpr int kCleanupSucceeded = 0;
inline constexpr int kCleanupFailed = 2;

// True when an argument equals the clean-up switch exactly (the program path included in the scan).
bool wants_local_routing_cleanup(const std::vector<std::string>& args);

// Restores what local routing changed on this system; the error's display text on failure.
// Runs before logging exists, so it logs nothing.
using CleanupFunction = core::Result<void, std::string> (*)();
core::Result<void, std::string> cleanup_local_routing();

// The desktop client: runs until the application exits and returns the exit code.
using ClientMain = int (*)(const std::vector<std::string>& args);

// Runs the program for these arguments and returns the process exit code: the clean-up alone
// (0 on success, 2 on failure, its text discarded) when the switch is present, otherwise logging
// and then the client.
int run_entry(const std::vector<std::string>& args, ClientMain client,
              CleanupFunction cleanup = &cleanup_local_routing);

}  // namespace vuru::desktop
