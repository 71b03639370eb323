/*
 * Checks how the entry point chooses between the local-routing clean-up and the client, and which
 * exit code each path gives. Both are passed in as plain functions, so the fakes record their runs
 * in file-level counters, which a test resets before it reads them.
 */
#include "desktop/entry.hpp"

#include <gtest/gtest.h>

namespace vuru::desktop {
namespace {

int client_runs = 0;
int fake_client(const std::vector<std::string>&) {
  ++client_runs;
  // Differs from the clean-up's 0 and 2, so it shows that the client's own code is passed through.
  return 42;
}
int cleanup_runs = 0;
core::Result<void, std::string> cleanup_ok() {
  ++cleanup_runs;
  return {};
}
core::Result<void, std::string> cleanup_fails() {
  ++cleanup_runs;
  return std::string("proxy settings could not be restored");
}

TEST(EntryTest, TheCleanupSwitchAnywhereRunsOnlyTheCleanup) {
  struct Case {
    std::vector<std::string> args;
    bool cleanup;
  };
  // The switch must match a whole argument exactly: an appended value, other letter case or a
  // leading space leaves it unrecognised. Its position, even first, does not matter.
  const Case cases[] = {
      {{"vexlin-vuru", "--cleanup-local-routing"}, true},
      {{"vexlin-vuru", "--minimized", "--cleanup-local-routing", "extra"}, true},
      {{"--cleanup-local-routing"}, true},
      {{"vexlin-vuru", "--cleanup-local-routing=1"}, false},
      {{"vexlin-vuru", "--Cleanup-Local-Routing"}, false},
      {{"vexlin-vuru", " --cleanup-local-routing"}, false},
      {{"vexlin-vuru"}, false},
  };
  for (const Case& c : cases) {
    client_runs = cleanup_runs = 0;
    EXPECT_EQ(wants_local_routing_cleanup(c.args), c.cleanup);
    const int code = run_entry(c.args, &fake_client, &cleanup_ok);
    EXPECT_EQ(code, c.cleanup ? 0 : 42);
    EXPECT_EQ(cleanup_runs, c.cleanup ? 1 : 0);
    EXPECT_EQ(client_runs, c.cleanup ? 0 : 1);
  }
}

TEST(EntryTest, AFailedCleanupExitsWithTwo) {
  client_runs = 0;
  EXPECT_EQ(run_entry({"vexlin-vuru", "--cleanup-local-routing"}, &fake_client, &cleanup_fails), 2);
  EXPECT_EQ(client_runs, 0);
  // The built-in clean-up works on the user's real proxy settings, keyring and NSS database, so
  // it is exercised over in-memory stores (tests/local_routing) and never from here.
}

}  // namespace
}  // namespace vuru::desktop
