#include "core/common/heap_give_back.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace vuru::core {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// The heaps' free memory as the allocator reports it at each check, and the checks that trim: a
// peak's memory freed is given back; a hot path that takes and frees within the bound keeps it;
// the allocator still counting trimmed pages as free is no reason to trim again.
TEST(HeapGiveBack, TrimsWhenFreedMemoryRoseBeyondTheBoundSinceTheLeastItWas) {
  struct Case {
    const char* name;
    std::vector<std::size_t> free_mib;  // one reading per check
    std::vector<bool> trims;            // whether that check trimmed
  };
  const Case cases[] = {
      {"what the start left freed", {40, 40, 41}, {true, false, false}},
      {"a little freed at the start", {3, 10, 15}, {false, false, false}},
      {"a hot path reusing what it keeps", {20, 4, 18, 6, 19, 5}, {true, false, false, false, false, false}},
      {"a peak taken and freed", {20, 2, 80, 80, 81}, {true, false, true, false, false}},
      {"taken again and freed again", {30, 80, 20, 70, 75}, {true, true, false, true, false}},
      {"freed a little at a time", {0, 8, 16, 24, 32}, {false, false, false, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t reading = 0;
    int trims = 0;
    HeapGiveBack give_back{16 * kMiB, [&] { return reading; }, [&] { ++trims; }};
    for (std::size_t i = 0; i < c.free_mib.size(); ++i) {
      SCOPED_TRACE(i);
      reading = c.free_mib[i] * kMiB;
      const int before = trims;
      EXPECT_EQ(give_back.check(), c.trims[i]);
      EXPECT_EQ(trims - before, c.trims[i] ? 1 : 0);
    }
  }
}

}  // namespace
}  // namespace vuru::core
