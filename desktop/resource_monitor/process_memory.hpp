#pragma once
// The memory of the client's process family, read from /proc: the desktop process itself, the
// web view's renderer processes among its descendants and every other descendant. The working
// set of a process is its resident set (VmRSS). On Windows this is a process snapshot with
// K32GetProcessMemoryInfo; the renderer processes are the web view's WebKitWebProcess here.

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "core/common/result.hpp"
#include "desktop/app_state/app_state.hpp"

namespace vuru::desktop::resource_monitor {

// The name of the web view's renderer processes.
inline constexpr std::string_view kRendererProcessName = "WebKitWebProcess";

// Samples `root` and its descendants under `proc` (the /proc folder, a copy of its layout in
// tests). A descendant whose memory cannot be read is left out and the sample is not complete.
// Fails with a text when the root process itself cannot be read.
core::Result<ResourceUsageSnapshot, std::string> sample_process_family(pid_t root,
                                                                        const std::filesystem::path& proc = "/proc");

}  // namespace vuru::desktop::resource_monitor
