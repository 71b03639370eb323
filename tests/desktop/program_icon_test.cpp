#include "desktop/app/program_icon.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/common/desktop_driver.hpp"

namespace vuru::desktop {
namespace {

namespace fs = std::filesystem;

// The icon is looked up beside the program's real folder (<prefix>/bin -> <prefix>/share/icons),
// as a build tree and /usr/bin both lay it out; the largest PNG is the picture file.
TEST(ProgramIconTest, TheIconIsFoundBesideTheProgramsRealFolder) {
  testing::DesktopDriver desktop;
  const fs::path prefix = desktop.temp_folder() / "prefix";
  const fs::path program = prefix / "bin" / "vexlin-vuru";
  const fs::path icons = prefix / "share" / "icons";
  fs::create_directories(program.parent_path());
  std::ofstream(program) << "program";

  EXPECT_FALSE(program_icon_theme_folder(program)) << "no icon drawn yet";
  EXPECT_FALSE(program_icon_theme_folder(prefix / "bin" / "missing"));
  for (const char* size : {"16x16", "48x48", "256x256"}) {
    fs::create_directories(icons / "hicolor" / size / "apps");
    std::ofstream(icons / "hicolor" / size / "apps" / "vexlin-vuru.png") << "png";
  }
  fs::create_directories(icons / "hicolor" / "scalable" / "apps");
  std::ofstream(icons / "hicolor" / "scalable" / "apps" / "vexlin-vuru.svg") << "svg";
  EXPECT_EQ(program_icon_theme_folder(program), icons);
  EXPECT_EQ(program_icon_file(icons), icons / "hicolor" / "256x256" / "apps" / "vexlin-vuru.png");

  // Started through a link elsewhere (as /proc/self/exe or a symlink in ~/bin would name it).
  const fs::path link = desktop.temp_folder() / "elsewhere" / "bin" / "vexlin-vuru";
  fs::create_directories(link.parent_path());
  fs::create_symlink(program, link);
  EXPECT_EQ(program_icon_theme_folder(link), icons);
}

}  // namespace
}  // namespace vuru::desktop
