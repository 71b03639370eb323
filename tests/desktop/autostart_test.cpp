#include "desktop/autostart/autostart.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/common/desktop_driver.hpp"

namespace vuru::desktop {
namespace {

namespace fs = std::filesystem;

// Points XDG_CONFIG_HOME at a folder for the test's duration.
class ConfigHome {
 public:
  explicit ConfigHome(const fs::path& folder) {
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_ = old;
    ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
  }
  ~ConfigHome() {
    if (old_) ::setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
  }

 private:
  std::optional<std::string> old_;
};

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(XdgAutostartTest, TheEntryStartsTheProgramMinimizedAndCanBeRemoved) {
  testing::DesktopDriver desktop;
  ConfigHome home{desktop.temp_folder()};
  XdgAutostartEntry entry{"/opt/Vexlin Vuru/vexlin-vuru"};
  EXPECT_EQ(entry.is_enabled().value(), false);
  ASSERT_TRUE(entry.enable().has_value());
  const fs::path file = desktop.temp_folder() / "autostart" / "vexlin-vuru.desktop";
  EXPECT_NE(read(file).find("\nExec=\"/opt/Vexlin Vuru/vexlin-vuru\" --minimized\n"), std::string::npos) << read(file);
  EXPECT_EQ(entry.is_enabled().value(), true);
  ASSERT_TRUE(entry.disable().has_value());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(entry.is_enabled().value(), false);
  EXPECT_TRUE(entry.disable().has_value()) << "removing a missing entry is no failure";
}

TEST(XdgAutostartTest, ReservedCharactersAreQuotedAndEscapedForTheEntry) {
  testing::DesktopDriver desktop;
  ConfigHome home{desktop.temp_folder()};
  struct Case {
    const char* path;
    const char* exec;
  };
  for (const Case& c : {Case{"/usr/bin/vexlin-vuru", "Exec=/usr/bin/vexlin-vuru --minimized"},
                        Case{"/opt/100%/vuru", "Exec=/opt/100%%/vuru --minimized"},
                        Case{"/opt/a$b/vuru", "Exec=\"/opt/a\\\\$b/vuru\" --minimized"}}) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(XdgAutostartEntry{c.path}.enable().has_value());
    EXPECT_NE(read(desktop.temp_folder() / "autostart" / "vexlin-vuru.desktop").find(c.exec), std::string::npos);
  }
}

// After a package upgrade replaced the running program, /proc/self/exe names the old file as
// "<path> (deleted)": the entry names the program now at <path>.
TEST(XdgAutostartTest, AProgramReplacedWhileRunningIsNamedByItsPath) {
  testing::DesktopDriver desktop;
  ConfigHome home{desktop.temp_folder()};
  const fs::path program = desktop.temp_folder() / "bin" / "vexlin-vuru";
  fs::create_directories(program.parent_path());
  std::ofstream(program) << "program";
  const fs::path file = desktop.temp_folder() / "autostart" / "vexlin-vuru.desktop";

  ASSERT_TRUE(XdgAutostartEntry{program.string() + " (deleted)"}.enable().has_value());
  EXPECT_NE(read(file).find("\nExec=" + program.string() + " --minimized\n"), std::string::npos) << read(file);
  // With nothing at the path, the name stays as the process has it.
  const std::string gone = (desktop.temp_folder() / "gone" / "vexlin-vuru").string() + " (deleted)";
  ASSERT_TRUE(XdgAutostartEntry{gone}.enable().has_value());
  EXPECT_NE(read(file).find("vexlin-vuru (deleted)\" --minimized"), std::string::npos) << read(file);
}

TEST(XdgAutostartTest, APathWithALineBreakIsRefusedAndNothingIsWritten) {
  testing::DesktopDriver desktop;
  ConfigHome home{desktop.temp_folder()};
  const fs::path file = desktop.temp_folder() / "autostart" / "vexlin-vuru.desktop";
  // Written as is, each would end the Exec line and add keys of its own.
  for (const char* path : {"/opt/a b\nExec=/tmp/evil\n/vuru", "/opt/a\nHidden=false/vuru", "/opt/a\r/vuru", "/opt/a\tb/vuru"}) {
    SCOPED_TRACE(::testing::PrintToString(path));
    auto refused = XdgAutostartEntry{path}.enable();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "程序路径包含换行或控制字符，无法写入自启动项");
    EXPECT_FALSE(fs::exists(file));
  }
}

// The entry names a command the session runs at sign-in: no other account may change it, whatever
// the umask would let the files be. A folder that was there keeps its mode.
TEST(XdgAutostartTest, TheEntryAndTheFoldersItMakesAreWritableByTheOwnerOnly) {
  testing::DesktopDriver desktop;
  const fs::path config = desktop.temp_folder() / "config";
  ConfigHome home{config};
  const ::mode_t old_mask = ::umask(0);
  auto made = XdgAutostartEntry{"/usr/bin/vexlin-vuru"}.enable();
  ::umask(old_mask);
  ASSERT_TRUE(made.has_value()) << made.error();
  const auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; };
  EXPECT_EQ(mode(config / "autostart" / "vexlin-vuru.desktop"), fs::perms(0644));
  EXPECT_EQ(mode(config / "autostart"), fs::perms(0755));
  EXPECT_EQ(mode(config), fs::perms(0755));
  EXPECT_EQ(mode(desktop.temp_folder()), fs::perms(0700)) << "a folder that was there is left as it was";

  // Written again over an entry others could write.
  fs::permissions(config / "autostart" / "vexlin-vuru.desktop", fs::perms::all);
  ASSERT_TRUE(XdgAutostartEntry{"/usr/bin/vexlin-vuru"}.enable().has_value());
  EXPECT_EQ(mode(config / "autostart" / "vexlin-vuru.desktop"), fs::perms(0644));
}

TEST(XdgAutostartTest, AnEntryTheSessionHidesCountsAsOff) {
  testing::DesktopDriver desktop;
  ConfigHome home{desktop.temp_folder()};
  fs::create_directories(desktop.temp_folder() / "autostart");
  std::ofstream(desktop.temp_folder() / "autostart" / "vexlin-vuru.desktop") << "[Desktop Entry]\nHidden=true\n";
  EXPECT_EQ(XdgAutostartEntry{}.is_enabled().value(), false);
}

}  // namespace
}  // namespace vuru::desktop
