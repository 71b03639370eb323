#pragma once
// glibc returns a thread arena's freed top to the system (madvise) as soon as it exceeds the trim
// threshold, 128 KiB by default, and grows it back (mprotect, page faults) on the next large
// message: each 64 KiB message through gRPC costs a TLB shoot-down on every core the process runs
// on, far more than the message itself. Keeping freed memory up to a bound, and taking only very
// large blocks from mmap, ends that churn; the agent's own process wants the same settings.

#include <malloc.h>

namespace vuru::core {

// Blocks below this come from the heap (above it a message is rare and large enough to pay for
// its own mapping).
constexpr int kMmapThresholdBytes = 4 * 1024 * 1024;
// Freed memory a heap keeps before it gives some back.
constexpr int kTrimThresholdBytes = 64 * 1024 * 1024;

// Process-wide; call before the threads that allocate start.
inline void keep_freed_heap_memory() {
  (void)mallopt(M_MMAP_THRESHOLD, kMmapThresholdBytes);
  (void)mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes);
}

}  // namespace vuru::core
