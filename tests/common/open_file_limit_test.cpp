#include "core/common/open_file_limit.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

namespace vuru::core {
namespace {

// From the 1,024 most sessions start with, the soft limit goes up to the hard one.
TEST(OpenFileLimit, TheSoftLimitIsRaisedToTheHardOne) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max == RLIM_INFINITY || saved.rlim_max <= 1024) GTEST_SKIP() << "no room above 1,024 to raise to";
  rlimit low = saved;
  low.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

  EXPECT_EQ(raise_open_file_limit(), saved.rlim_max);
  rlimit now{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, saved.rlim_max);
  EXPECT_EQ(now.rlim_max, saved.rlim_max);
  // Once raised, a second call changes nothing.
  EXPECT_EQ(raise_open_file_limit(), saved.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace
}  // namespace vuru::core
