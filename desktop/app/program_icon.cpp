/*
 * Finds the program's icon on disk by probing a fixed list of size folders. The theme folder
 * lookup runs the same probe, so it reports a folder only when a PNG is really there.
 */
#include "desktop/app/program_icon.hpp"

#include <array>
#include <string>
#include <system_error>

namespace vuru::desktop {
namespace {

// The sizes the build draws, largest first.
constexpr std::array<const char*, 8> kIconSizes = {"256x256", "128x128", "64x64", "48x48",
                                                   "32x32",   "24x24",   "22x22", "16x16"};

}  // namespace

std::optional<std::filesystem::path> program_icon_file(const std::filesystem::path& theme_folder) {
  const std::string file = std::string(kProgramIconName) + ".png";
  std::error_code ec;
  for (const char* size : kIconSizes) {
    auto path = theme_folder / "hicolor" / size / "apps" / file;
    if (std::filesystem::is_regular_file(path, ec)) return path;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> program_icon_theme_folder(const std::filesystem::path& program) {
  std::error_code ec;
  // Symbolic links are resolved first, so a link placed elsewhere still leads to the real install:
  // /usr/bin/vexlin-vuru gives /usr/share/icons.
  const auto real = std::filesystem::canonical(program, ec);
  if (ec) return std::nullopt;
  auto folder = real.parent_path().parent_path() / "share" / "icons";
  if (!program_icon_file(folder)) return std::nullopt;
  return folder;
}

}  // namespace vuru::desktop
