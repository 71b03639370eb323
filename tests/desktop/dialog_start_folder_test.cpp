// Where a file dialog opens: the caller's folder, else the last pick's folder, else home; never
// GTK's "Recent" list, which is empty on a fresh account.

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "desktop/shell/dialog_options.hpp"

namespace vuru::desktop::shell {
namespace {

TEST(DialogStartFolderTest, OpensAtTheCallersFolderElseTheLastPickElseHome) {
  const std::set<std::string> folders = {"/home/u", "/home/u/specs", "/home/u/out", "/"};
  const auto is_folder = [&](const std::string& path) { return folders.contains(path); };
  struct Case {
    const char* name;
    std::optional<std::string> default_path;
    bool save;
    std::string last;
    std::string expected;
  };
  const Case cases[] = {
      {"nothing named, nothing picked yet: home", std::nullopt, false, "", "/home/u"},
      {"nothing named: the last pick's folder", std::nullopt, false, "/home/u/specs", "/home/u/specs"},
      {"a last folder since removed: home", std::nullopt, false, "/home/u/gone", "/home/u"},
      {"an existing folder named", "/home/u/out", false, "/home/u/specs", "/home/u/out"},
      {"an open names a file: not a folder, the last pick", "/home/u/out/a.json", false, "/home/u/specs", "/home/u/specs"},
      {"a save names a file: its folder", "/home/u/out/a.json", true, "/home/u/specs", "/home/u/out"},
      {"a save names a file at the root", "/a.json", true, "", "/"},
      {"a save names a bare file name: the last pick", "a.json", true, "/home/u/specs", "/home/u/specs"},
      {"a save into a missing folder: home", "/nowhere/a.json", true, "", "/home/u"},
      {"an empty name counts as none", "", true, "", "/home/u"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dialog_start_folder(c.default_path, c.save, c.last, "/home/u", is_folder), c.expected) << c.name;
  }
}

// The next dialog opens where the last accepted path lies, also one typed in full.
TEST(DialogStartFolderTest, TheLastPickIsTheFolderOfTheAcceptedPath) {
  EXPECT_EQ(parent_folder("/home/u/specs/orders.json"), "/home/u/specs");
  EXPECT_EQ(parent_folder("/a.json"), "/");
  EXPECT_EQ(parent_folder("a.json"), std::nullopt);
}

}  // namespace
}  // namespace vuru::desktop::shell
