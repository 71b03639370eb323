/*
 * Checks on real folders that private folders are created for the owner alone, and that an
 * existing tree can be narrowed to the same access. Each test works under a temporary root of its
 * own, which is deleted afterwards. The modes are read back from the file system.
 */
#include "platform/data_folder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace vuru::platform {
namespace {

namespace fs = std::filesystem;

// lstat describes a link itself and not its target. The mask drops the file type and keeps the
// permission bits with setuid, setgid and sticky.
unsigned mode_of(const fs::path& p) {
  struct stat info {};
  EXPECT_EQ(::lstat(p.c_str(), &info), 0) << p;
  return info.st_mode & 07777;
}

class PrivateFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vuru-private-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // mkdtemp has filled in the pattern in place by now. It creates the folder as 0700, so the
    // root is widened to show whether a call changes a folder that was already there.
    root_ = pattern;
    ::chmod(root_.c_str(), 0755);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(PrivateFolderTest, MissingFoldersAreCreatedForTheOwnerAloneWhateverTheUmask) {
  // With an empty umask nothing is taken off the requested mode, so 0700 has to come from the call
  // itself. The umask belongs to the whole process and is put back before the first assertion can
  // leave the test.
  const mode_t old_mask = ::umask(0);
  const std::error_code ec = create_private_folder(root_ / "Vexlin" / "Vuru");
  ::umask(old_mask);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(mode_of(root_ / "Vexlin"), 0700u);
  EXPECT_EQ(mode_of(root_ / "Vexlin" / "Vuru"), 0700u);
  EXPECT_EQ(mode_of(root_), 0755u) << "a folder that was there is left alone";
  EXPECT_FALSE(create_private_folder(root_ / "Vexlin" / "Vuru")) << "an existing folder is no error";
}

TEST_F(PrivateFolderTest, TighteningNarrowsFoldersAndFilesAndLeavesLinksAlone) {
  const fs::path data = root_ / "Vuru";
  fs::create_directories(data / "leases");
  std::ofstream(data / "settings.json") << "{}";
  std::ofstream(data / "leases" / "lease.json") << "{}";
  const fs::path outside = root_ / "outside.txt";
  std::ofstream(outside) << "x";
  fs::create_symlink(outside, data / "link");
  // Modes are set by hand because those given at creation depend on the umask of the run.
  for (const fs::path& p : {data, data / "leases"}) ::chmod(p.c_str(), 0755);
  for (const fs::path& p : {data / "settings.json", data / "leases" / "lease.json", outside}) ::chmod(p.c_str(), 0644);

  // A false error code means success. The missing folder at the end must give the same answer.
  ASSERT_FALSE(tighten_private_folder(data));
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(data / "leases"), 0700u);
  EXPECT_EQ(mode_of(data / "settings.json"), 0600u);
  EXPECT_EQ(mode_of(data / "leases" / "lease.json"), 0600u);
  EXPECT_EQ(mode_of(outside), 0644u) << "the link was followed";
  EXPECT_FALSE(tighten_private_folder(root_ / "missing"));
}

}  // namespace
}  // namespace vuru::platform
