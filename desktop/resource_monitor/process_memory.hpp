#pragma once
// The memory of the client's process family, read from /proc: the desktop process itself, the
// web view's renderer processes among its descendants and every other descendant. The working
// set of a process is its resident set (VmRSS). On Windows this is a process snapshot with
// K32GetProcessMemoryInfo; the renderer processes are the web view's WebKit helper processes here.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/common/result.hpp"
#include "desktop/app_state/app_state.hpp"

namespace vuru::desktop::resource_monitor {

// A descendant whose process name holds this text, in any case, counts as a web view process:
// WebKit's web, network and GPU helpers alike.
inline constexpr std::string_view kWebViewNameMarker = "webkit";

// The descendants of `root` in breadth-first order, the root left out, from (process id, parent
// id) pairs in listing order. An entry claiming `root` as its own child is never followed.
std::vector<pid_t> descendant_process_ids(pid_t root, const std::vector<std::pair<pid_t, pid_t>>& links);

// Samples `root` and its descendants under `proc` (the /proc folder, a copy of its layout in
// tests). A descendant whose memory cannot be read is left out and the sample is not complete.
// Fails with a text when the root process itself cannot be read.
core::Result<ResourceUsageSnapshot, std::string> sample_process_family(pid_t root,
                                                                        const std::filesystem::path& proc = "/proc");

}  // namespace vuru::desktop::resource_monitor
