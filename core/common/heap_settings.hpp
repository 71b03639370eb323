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

// The desktop process runs the tunnel beside dozens of other threads (GTK's, WebKit's, the worker
// runtime's, gRPC's), and glibc would give them arenas of their own, up to eight per core. An
// arena other than the first shrinks its top only past the trim threshold, and malloc_trim gives
// back only part of what such tops keep: with 64 MiB kept by each of dozens of arenas, 500
// replies of 1 MiB left the main process 103 MB larger even with a trim every 5 s. The desktop
// shares a few arenas among its threads and keeps at most 8 MiB at each top (20 MB left after
// the same replies): still far more than a message of the hot path frees, so that path does not
// churn; what a peak leaves inside the arenas goes back through HeapGiveBack.
constexpr int kDesktopArenaCount = 4;
constexpr int kDesktopTrimThresholdBytes = 8 * 1024 * 1024;

// Process-wide; call before the threads that allocate start.
inline void keep_freed_heap_memory_in_desktop() {
  keep_freed_heap_memory();
  (void)mallopt(M_TRIM_THRESHOLD, kDesktopTrimThresholdBytes);
  (void)mallopt(M_ARENA_MAX, kDesktopArenaCount);
}

}  // namespace vuru::core
