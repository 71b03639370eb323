/*
 * Checks how memory use is sampled for a process and its descendants, and how the monitor repeats
 * that sampling. The first tests build a small fake process folder, so sums and tree walks have
 * known answers. The monitor tests replace sampling and publishing with counters: a sample is
 * taken on the blocking pool and published on the driver's loop, so the loop must run before a
 * result shows. The last test goes through the real setup and the quit command.
 */
#include "desktop/resource_monitor/resource_monitor.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include <fstream>

#include "desktop/resource_monitor/process_memory.hpp"
#include "desktop/composition/setup.hpp"
#include "desktop/composition/shell_services.hpp"
#include "tests/common/desktop_driver.hpp"

namespace vuru::desktop::resource_monitor {
namespace {

namespace fs = std::filesystem;

// A /proc with the given processes: pid, name, parent and resident KiB (none: unreadable). The
// name is cut to 15 bytes, as the kernel does.
void add_process(const fs::path& proc, int pid, const std::string& name, int parent, std::optional<int> rss_kib) {
  // Each stream below is a temporary, closed at the end of its statement, so the files are
  // complete before a sample reads them. Without a resident size no status file is written, which
  // is what makes a process unreadable.
  fs::create_directories(proc / std::to_string(pid));
  std::ofstream(proc / std::to_string(pid) / "stat") << pid << " (" << name.substr(0, 15) << ") S " << parent << " 1 1 0 -1\n";
  if (rss_kib) std::ofstream(proc / std::to_string(pid) / "status") << "Name:\t" << name << "\nVmRSS:\t" << *rss_kib << " kB\n";
}

// The kernel's 15-byte cut turns "WebKitWebProcess" into "WebKitWebProces" and
// "WebKitNetworkProcess" into "WebKitNetworkPr" in the stat file, so helpers must still be
// recognised when their stat name is shortened.
TEST(ProcessMemoryTest, SumsTheFamilyByKindAndMarksUnreadableChildren) {
  testing::DesktopDriver desktop;  // for its temporary folder
  const fs::path proc = desktop.temp_folder() / "proc";
  add_process(proc, 100, "vexlin-vuru", 1, 1000);
  add_process(proc, 101, "WebKitWebProcess", 100, 2000);
  add_process(proc, 102, "WebKitNetworkProcess", 100, 300);
  add_process(proc, 103, "WebKitWebProcess", 102, 50);  // a grandchild counts too
  add_process(proc, 200, "WebKitWebProcess", 1, 9999);  // another program's
  add_process(proc, 104, "odd) name (x", 100, 1);

  auto sample = sample_process_family(100, proc);
  ASSERT_TRUE(sample.has_value()) << sample.error();
  // In KiB, the root gives 1000, the three helpers 2000 + 300 + 50 = 2350, and the oddly named
  // child 1, for a total of 3351. Process 200 adds nothing because its parent is 1.
  EXPECT_EQ(sample->desktop_working_set_bytes, 1000u * 1024);
  // Every WebKit helper counts as the web view's, the network process included.
  EXPECT_EQ(sample->renderer_working_set_bytes, 2350u * 1024);
  EXPECT_EQ(sample->renderer_process_count, 3u);
  // This child's name contains both kinds of parenthesis. It is counted only if its parent is read
  // from after the last closing one in the stat line.
  EXPECT_EQ(sample->other_child_working_set_bytes, 1u * 1024);
  EXPECT_EQ(sample->total_working_set_bytes, 3351u * 1024);
  EXPECT_TRUE(sample->complete);
  EXPECT_GT(sample->sampled_at_ms, 0u);

  // A child without a readable size clears `complete` but the sample is still returned; a root
  // that does not exist gives an error instead.
  add_process(proc, 105, "gone", 100, std::nullopt);
  sample = sample_process_family(100, proc);
  ASSERT_TRUE(sample.has_value());
  EXPECT_FALSE(sample->complete);
  EXPECT_FALSE(sample_process_family(999, proc).has_value());
}

TEST(ProcessMemoryTest, WalksDescendantsBreadthFirstAndStopsAtCycles) {
  struct Case {
    std::string name;
    std::vector<std::pair<pid_t, pid_t>> links;  // (pid, parent) in listing order
    std::vector<pid_t> expected;
  };
  // In the second row the children of 10 come first in listing order, 11 and 13, then their
  // children 12 and 14. In the last row 12 names 11 as its child again; 11 is not repeated, and
  // the walk still goes on to 13.
  const std::vector<Case> cases = {
      {"no children", {{1, 0}, {10, 1}}, {}},
      {"breadth first", {{11, 10}, {12, 11}, {13, 10}, {14, 13}}, {11, 13, 12, 14}},
      {"root claimed as a child", {{10, 12}, {12, 10}}, {12}},
      {"cycle below the root", {{11, 10}, {12, 11}, {11, 12}, {13, 12}}, {11, 12, 13}},
  };
  for (const auto& c : cases) EXPECT_EQ(descendant_process_ids(10, c.links), c.expected) << c.name;
}

TEST(ProcessMemoryTest, ReadsThisProcess) {
  auto sample = sample_process_family(::getpid());
  ASSERT_TRUE(sample.has_value()) << sample.error();
  EXPECT_GT(sample->desktop_working_set_bytes, 0u);
}

struct MonitorFixture : ::testing::Test {
  testing::DesktopDriver desktop;
  // Atomic because a pool thread increments it while the test thread reads it.
  std::atomic<int> samples = 0;  // counted on the blocking pool
  int published = 0;
  std::optional<bool> visible;
  // Declared last, so the fixture's reference to the monitor goes before the counters and the
  // driver that its callbacks use.
  std::shared_ptr<ResourceMonitor> monitor = std::make_shared<ResourceMonitor>(
      [this]() -> core::Result<ResourceUsageSnapshot, std::string> {
        ++samples;
        return ResourceUsageSnapshot{};
      },
      [this](const ResourceUsageSnapshot&) { ++published; }, [this] { return visible; }, BlockingPool::shared());
};

// Two starts must give one loop, hence one sample. A start after stop() must add none, so both
// counters still read 1 at the end.
TEST_F(MonitorFixture, StartsOnceAndStaysStoppedAfterAStop) {
  ResourceMonitor::start(monitor, desktop.runtime());
  ResourceMonitor::start(monitor, desktop.runtime());
  // The sample is taken on the blocking pool and published back on the loop.
  desktop.run_until([&] { return published > 0; });
  desktop.run_until_idle();
  EXPECT_EQ(samples, 1) << "one loop, which samples at once and then waits";
  EXPECT_TRUE(monitor->is_running());
  monitor->stop();
  EXPECT_FALSE(monitor->is_running());
  desktop.run_until_idle();
  ResourceMonitor::start(monitor, desktop.runtime());
  monitor->stop();
  desktop.run_until_idle();
  EXPECT_EQ(samples, 1);
  EXPECT_EQ(published, 1);
}

// An unknown visibility, the empty optional, is treated like a hidden window: both wait 30
// seconds, and only a window known to be visible shortens that to 10.
TEST_F(MonitorFixture, WaitsLongerWhileTheWindowIsNotVisible) {
  EXPECT_EQ(monitor->next_interval_seconds(), 30);
  visible = false;
  EXPECT_EQ(monitor->next_interval_seconds(), 30);
  visible = true;
  EXPECT_EQ(monitor->next_interval_seconds(), 10);
}

TEST(ResourceMonitorSetupTest, TheQuitStopsTheStatesMonitor) {
  testing::DesktopDriver desktop;
  const std::string data = desktop.temp_folder().string();
  ::setenv("LOCALAPPDATA", data.c_str(), 1);
  ASSERT_TRUE(composition::setup(desktop).has_value());
  desktop.register_state(desktop.state());
  // The first sample is taken on the blocking pool.
  desktop.run_until([&] { return desktop.state()->services()->resource_usage->get().total_working_set_bytes > 0; });
  EXPECT_GT(desktop.call("resource_usage_get").value().at("total_working_set_bytes").to_number<std::uint64_t>(), 0u)
      << "the first sample was taken and stored";
  // This reference keeps the services alive past the quit, so the monitor can still be asked
  // whether it runs.
  auto services = desktop.state()->services()->shell_services->get();
  ASSERT_NE(services, nullptr);
  EXPECT_TRUE(services->resource_monitor->is_running());
  desktop.call("app_quit");
  desktop.run_until_idle();
  EXPECT_EQ(desktop.exit_code, 0);
  EXPECT_FALSE(services->resource_monitor->is_running());
}

}  // namespace
}  // namespace vuru::desktop::resource_monitor
