#include "desktop/shell/page_restart.hpp"

#include <gtest/gtest.h>

namespace vuru::desktop::shell {
namespace {

using std::chrono::seconds;

constexpr std::string_view kMain = "vuru://localhost/index.html";

TEST(PageRestart, LoadsThePageShownOnItsRouteWithTheReasonAsItsOnlyQuery) {
  struct Case {
    std::string_view shown;
    WebProcessEnd why;
    std::string_view loaded;
  };
  const Case cases[] = {
      {"vuru://localhost/index.html#/network", WebProcessEnd::crashed, "vuru://localhost/index.html?restarted=crashed#/network"},
      {"vuru://localhost/index.html#/projects/p1?tab=a", WebProcessEnd::exceeded_memory_limit,
       "vuru://localhost/index.html?restarted=memory#/projects/p1?tab=a"},
      // A second loss: the reason replaces the first one's.
      {"vuru://localhost/index.html?restarted=crashed#/network", WebProcessEnd::crashed,
       "vuru://localhost/index.html?restarted=crashed#/network"},
      {"vuru://localhost/index.html", WebProcessEnd::crashed, "vuru://localhost/index.html?restarted=crashed"},
      // Nothing shown yet, or not the program's page: the main page.
      {"", WebProcessEnd::crashed, "vuru://localhost/index.html?restarted=crashed"},
      {"about:blank", WebProcessEnd::crashed, "vuru://localhost/index.html?restarted=crashed"},
      {"https://elsewhere.test/#/network", WebProcessEnd::crashed, "vuru://localhost/index.html?restarted=crashed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(page_after_web_process_end(c.shown, kMain, false, c.why), c.loaded) << c.shown;
  }
}

TEST(PageRestart, AllowsThreeLoadsInAnyMinute) {
  PageRestarts restarts;
  const auto start = std::chrono::steady_clock::time_point{} + seconds(1000);
  EXPECT_TRUE(restarts.try_restart(start));
  EXPECT_TRUE(restarts.try_restart(start + seconds(10)));
  EXPECT_TRUE(restarts.try_restart(start + seconds(20)));
  EXPECT_FALSE(restarts.try_restart(start + seconds(30)));
  EXPECT_FALSE(restarts.try_restart(start + seconds(59)));
  // The first has left the minute: one more is allowed, then none until the second leaves it.
  EXPECT_TRUE(restarts.try_restart(start + seconds(60)));
  EXPECT_FALSE(restarts.try_restart(start + seconds(65)));
  EXPECT_TRUE(restarts.try_restart(start + seconds(70)));
}

// Once the loads are used up the user may ask for the page: the ends after it are counted afresh.
TEST(PageRestart, TheUsersReloadCountsTheLoadsAfresh) {
  PageRestarts restarts;
  const auto start = std::chrono::steady_clock::time_point{} + seconds(1000);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(restarts.try_restart(start + seconds(i)));
  EXPECT_FALSE(restarts.try_restart(start + seconds(5)));
  restarts.clear();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(restarts.try_restart(start + seconds(6 + i))) << i;
  EXPECT_FALSE(restarts.try_restart(start + seconds(10)));
}

}  // namespace
}  // namespace vuru::desktop::shell
