/*
 * Checks how the system's name, version and architecture are put together from the os-release file
 * and the running kernel. Most cases write an os-release file below a temporary root, while the
 * kernel release is that of the machine running the tests. One test reads the real system and so
 * checks little beyond what holds on any Linux machine. The last ones cover the architecture names
 * and the default device name.
 */
#include "platform/os_info.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/platform/platform_test_support.hpp"

namespace vuru::platform {
namespace {

// A fake root does not change what uname answers, so the expected release is asked for at run time
// and not written into the table.
std::string kernel_release() {
  utsname system{};
  EXPECT_EQ(::uname(&system), 0);
  return system.release;
}

// An empty release means that the file gives no version text, and the version then starts with the
// kernel.
struct OsReleaseCase {
  std::string description;
  std::string os_release;
  std::string family;
  std::string release;  // the version text before " · Kernel ..."
  std::string pretty_name;
};

TEST(OsInfo, DescribesTheSystemFromOsReleaseAndTheKernel) {
  const std::string debian =
      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"
      "VERSION=\"12 (bookworm)\"\nVERSION_CODENAME=bookworm\nID=debian\n";
  // In double quotes a backslash is dropped before a quote, a backslash or a dollar sign, but
  // stays before n. VERSION is preferred to VERSION_ID: the Debian file gives "12 (bookworm)" and
  // not "12". Keys are case-sensitive and may be indented. Blank values count as missing, and
  // without a PRETTY_NAME the family is used in its place.
  const std::vector<OsReleaseCase> cases = {
      {"a Debian file", debian, "Debian GNU/Linux", "12 (bookworm)", "Debian GNU/Linux 12 (bookworm)"},
      {"escapes in double quotes", "NAME=\"Say \\\"Hi\\\" \\\\ \\$x \\n\"\nVERSION_ID=1\n", "Say \"Hi\" \\ $x \\n",
       "1", "Say \"Hi\" \\ $x \\n"},
      {"single quotes, bare values, comments, blank lines",
       "# NAME=\"Commented\"\n\n  NAME='Single Name'\nVERSION=bare\n", "Single Name", "bare", "Single Name"},
      {"a later assignment wins", "NAME=First\nNAME=Second\n", "Second", "", "Second"},
      {"VERSION_ID when VERSION is missing", "NAME=Arch\nVERSION_ID=rolling\n", "Arch", "rolling", "Arch"},
      {"no NAME: Linux", "ID=x\nname=lower-case keys are not the field\n", "Linux", "", "Linux"},
      {"empty quoted values count as missing", "NAME=\"\"\nVERSION=\" \"\nPRETTY_NAME=''\n", "Linux", "", "Linux"},
  };
  const std::string kernel = kernel_release();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    test::TempFolder root;
    root.write("etc/os-release", c.os_release);
    auto info = read_os_info(root.path());
    ASSERT_TRUE(info) << info.error().text();
    EXPECT_EQ(info->family, c.family);
    // The separator appears only with a version text: the Arch case expects "rolling", the middle
    // dot and then the kernel, the Linux cases just the kernel.
    const std::string expected_version =
        c.release.empty() ? "Kernel " + kernel : c.release + " \u00B7 Kernel " + kernel;
    EXPECT_EQ(info->version, expected_version);
    EXPECT_EQ(info->pretty_name, c.pretty_name);
    EXPECT_EQ(info->kernel_release, kernel);
    EXPECT_EQ(info->architecture, build_architecture());
  }
}

TEST(OsInfo, FallsBackToTheVendorOsReleaseAndFailsWithoutEither) {
  test::TempFolder root;
  auto none = read_os_info(root.path());
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().text().find("etc/os-release: No such file or directory (os error 2)"), std::string::npos)
      << none.error().text();

  // The second path is used while the first is missing. Once etc/os-release is written below, its
  // name must win although the vendor file is still there.
  root.write("usr/lib/os-release", "NAME=Vendor\n");
  auto vendor = read_os_info(root.path());
  ASSERT_TRUE(vendor) << vendor.error().text();
  EXPECT_EQ(vendor->family, "Vendor");

  root.write("etc/os-release", "NAME=Local\n");
  auto local = read_os_info(root.path());
  ASSERT_TRUE(local) << local.error().text();
  EXPECT_EQ(local->family, "Local");
}

TEST(OsInfo, ReadsThisMachine) {
  auto info = read_os_info();
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_FALSE(info->family.empty());
  // Searched for and not compared as a whole, since the text before the kernel part differs
  // between distributions.
  EXPECT_NE(info->version.find("Kernel " + kernel_release()), std::string::npos) << info->version;
  EXPECT_FALSE(info->machine.empty());
#if defined(__x86_64__)
  // Exact names can be stated only where the build target is known, so other targets skip these
  // two checks.
  EXPECT_EQ(build_architecture(), "x86_64");
  EXPECT_EQ(info->machine, "x86_64");
#endif
  EXPECT_EQ(platform_name, "linux");
}

TEST(OsInfo, NamesArchitecturesOfUname) {
  // Aliases are folded into one name, and ppc64le loses its byte-order suffix. Names that match no
  // rule come back unchanged, such as ia64. "i86" is one of them: unlike i386 and i686 it has no
  // digit before the 86.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"x86_64", "x86_64"}, {"amd64", "x86_64"}, {"i686", "x86"},        {"i386", "x86"},
      {"aarch64", "aarch64"}, {"arm64", "aarch64"}, {"armv7l", "arm"},   {"ppc64le", "powerpc64"},
      {"riscv64", "riscv64"}, {"s390x", "s390x"},   {"ia64", "ia64"},    {"i86", "i86"},
  };
  for (const auto& [machine, expected] : cases) EXPECT_EQ(architecture_name(machine), expected) << machine;
}

TEST(OsInfo, DefaultDeviceNameIsTheTrimmedComputerNameElseTheHostName) {
  {
    const test::ScopedEnv name("COMPUTERNAME", " desk-01\t");
    EXPECT_EQ(default_device_name(), "desk-01");
  }
  {
    // A variable that is set but blank gives no name at all. The host name is used only when the
    // variable is not set, as in the next block.
    const test::ScopedEnv name("COMPUTERNAME", " \t ");
    EXPECT_EQ(default_device_name(), std::nullopt);
  }
  {
    const test::ScopedEnv name("COMPUTERNAME", std::nullopt);
    // gethostname may leave a cut name without its end mark. The zeroed buffer and the length
    // reduced by one keep the last byte NUL.
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    if (host[0] == '\0') {
      EXPECT_EQ(default_device_name(), std::nullopt);
    } else {
      EXPECT_EQ(default_device_name(), std::string(host));
    }
  }
}

}  // namespace
}  // namespace vuru::platform
