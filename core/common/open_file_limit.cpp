#include "core/common/open_file_limit.hpp"

#include <sys/resource.h>

#include <fstream>

namespace vuru::core {
namespace {

// /proc/sys/fs/nr_open: what an unlimited hard limit means for one process.
rlim_t kernel_open_file_maximum() {
  std::ifstream in{"/proc/sys/fs/nr_open"};
  unsigned long long value = 0;
  if (in >> value && value > 0) return static_cast<rlim_t>(value);
  return 1024 * 1024;
}

}  // namespace

std::uint64_t raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  const rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? kernel_open_file_maximum() : limit.rlim_max;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) return limit.rlim_cur;
  rlimit raised = limit;
  raised.rlim_cur = wanted;
  // A refusal keeps the limit as it was; the listeners' caps hold within it.
  if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) return raised.rlim_cur;
  return limit.rlim_cur;
}

}  // namespace vuru::core
