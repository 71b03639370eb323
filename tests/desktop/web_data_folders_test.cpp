/*
 * Checks on a real file system that the folders for web page and inspector data end up with mode
 * 0700, whether they are new or were left wider by an earlier run, and that a symbolic link in
 * their place is refused. The modes are read back from folders under the driver's temporary
 * folder.
 */
#include "desktop/shell/web_data_folders.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/common/desktop_driver.hpp"

namespace vuru::desktop::shell {
namespace {

namespace fs = std::filesystem;

// Does not follow a link, so a link is never reported with its target's mode; the mask drops
// everything but the mode bits.
fs::perms mode_of(const fs::path& p) { return fs::symlink_status(p).permissions() & fs::perms::mask; }

// WebKit makes its folders with the umask's modes; at umask 000 every other account could read
// and change what the pages and the inspector keep. Made or narrowed beforehand, they are private.
TEST(WebDataFolders, AreTheOwnersAloneWhateverTheUmaskOrAnEarlierRunLeft) {
  testing::DesktopDriver desktop;
  const fs::path client_data = desktop.temp_folder() / "data" / "Vexlin" / "Vuru";
  const fs::path share = desktop.temp_folder() / "share";
  const fs::path cache = desktop.temp_folder() / "cache";
  // The cache side exists already with wide modes, while the data and share sides are absent, so
  // one run covers both narrowing and creating.
  fs::create_directories(cache / "webkitgtk-4.1" / "WebInspector");
  fs::permissions(cache / "webkitgtk-4.1", fs::perms(0755));
  fs::permissions(cache / "webkitgtk-4.1" / "WebInspector", fs::perms::all);

  // The umask belongs to the whole process. It is put back before the first ASSERT, which could
  // otherwise leave the test early with 0 still set.
  const ::mode_t old_mask = ::umask(0);
  const std::error_code pages = make_private_web_folder(web_data_folder(client_data));
  const std::error_code inspector = prepare_inspector_folders(share, cache);
  ::umask(old_mask);
  ASSERT_FALSE(pages) << pages.message();
  ASSERT_FALSE(inspector) << inspector.message();
  // Parents that had to be created on the way, such as data and share, must be private as well,
  // not just the last folder.
  for (const fs::path& made : {desktop.temp_folder() / "data", client_data, client_data / "webkit", share,
                               share / "webkitgtk-4.1", share / "webkitgtk-4.1" / "WebInspector",
                               cache / "webkitgtk-4.1" / "WebInspector"}) {
    EXPECT_EQ(mode_of(made), fs::perms(0700)) << made;
  }
  EXPECT_EQ(mode_of(cache / "webkitgtk-4.1"), fs::perms(0755)) << "a parent that was there keeps its mode";

  // A folder an earlier run left with the umask's mode is narrowed.
  fs::permissions(client_data / "webkit", fs::perms::all);
  ASSERT_FALSE(make_private_web_folder(client_data / "webkit"));
  EXPECT_EQ(mode_of(client_data / "webkit"), fs::perms(0700));
}

TEST(WebDataFolders, ALinkInTheirPlaceIsRefusedAndItsTargetLeftAlone) {
  testing::DesktopDriver desktop;
  const fs::path elsewhere = desktop.temp_folder() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::permissions(elsewhere, fs::perms(0755));
  // The parent is a real folder, so the link at the last step is the only thing to object to.
  fs::create_directories(desktop.temp_folder() / "share" / "webkitgtk-4.1");
  fs::create_directory_symlink(elsewhere, desktop.temp_folder() / "share" / "webkitgtk-4.1" / "WebInspector");

  const std::error_code prepared = prepare_inspector_folders(desktop.temp_folder() / "share", desktop.temp_folder() / "cache");
  // The link leads to a directory, so a check that followed it would pass; this error shows that
  // the link itself was looked at.
  EXPECT_EQ(prepared, std::make_error_code(std::errc::not_a_directory));
  EXPECT_EQ(mode_of(elsewhere), fs::perms(0755));
}

}  // namespace
}  // namespace vuru::desktop::shell
