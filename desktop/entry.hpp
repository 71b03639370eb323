#pragma once
// Process entry: picks the one-shot clean-up or the desktop client from the command line.

#include <string>
#include <vector>

namespace vuru::desktop {

inline constexpr const char* kCleanupLocalRoutingSwitch = "--cleanup-local-routing";
inline constexpr const char* kMinimizedSwitch = "--minimized";

// True when an argument equals the clean-up switch exactly (the program path included in the scan).
bool wants_local_routing_cleanup(const std::vector<std::string>& args);

// Runs the program for these arguments and returns the process exit code.
int run_entry(const std::vector<std::string>& args);

}  // namespace vuru::desktop
