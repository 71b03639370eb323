#include "core/tunnel_http/log_rate.hpp"

#include <gtest/gtest.h>

namespace vuru::core::tunnel_http {
namespace {

using namespace std::chrono_literals;

TEST(LogRateTest, LinesPastTheWindowsLimitAreLeftOutAndCountedInTheNextLineWritten) {
  LogRate rate{3, 60s};
  const LogRate::Clock::time_point start{1h};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rate.admit(start + std::chrono::seconds{i}), 0u) << i;
  EXPECT_FALSE(rate.admit(start + 10s));
  EXPECT_FALSE(rate.admit(start + 59s));
  // The next window starts with the first event after it; it tells how many were left out.
  EXPECT_EQ(rate.admit(start + 60s), 2u);
  EXPECT_EQ(rate.admit(start + 61s), 0u);
  EXPECT_EQ(rate.admit(start + 62s), 0u);
  EXPECT_FALSE(rate.admit(start + 63s));
  // A quiet spell longer than a window leaves the whole allowance again.
  EXPECT_EQ(rate.admit(start + 10min), 1u);
  EXPECT_EQ(rate.admit(start + 10min), 0u);
  EXPECT_EQ(rate.admit(start + 10min), 0u);
  EXPECT_FALSE(rate.admit(start + 10min));
}

}  // namespace
}  // namespace vuru::core::tunnel_http
