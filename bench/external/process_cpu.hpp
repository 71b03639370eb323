#pragma once
// The CPU time this process has used so far, every thread's.

#include <time.h>

#include <chrono>

namespace vuru::bench {

inline std::chrono::nanoseconds process_cpu_time() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return std::chrono::seconds{now.tv_sec} + std::chrono::nanoseconds{now.tv_nsec};
}

}  // namespace vuru::bench
