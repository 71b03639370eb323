#pragma once
// The soft limit on open descriptors is 1,024 by default, far below the hard limit. The client
// holds sockets for browsers, local targets and the service at once, and GLib ends the process
// when a main context cannot get its wake-up descriptor, so it raises the soft limit to the hard
// one at start; its listeners still cap their connections well below the default.

#include <cstdint>

namespace vuru::core {

// Raises the soft RLIMIT_NOFILE to the hard limit (to the kernel's per-process maximum where the
// hard limit is unlimited). Returns the soft limit in force afterwards; 0 when it cannot be read.
std::uint64_t raise_open_file_limit();

}  // namespace vuru::core
