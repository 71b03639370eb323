#pragma once
// The program's own icon, "vexlin-vuru" in the hicolor icon theme. The build draws it into
// <build>/share/icons and the package installs it into /usr/share/icons: both are
// <program's folder>/../share/icons, so the window and the tray find it the same way in either.

#include <filesystem>
#include <optional>
#include <string_view>

namespace vuru::desktop {

inline constexpr std::string_view kProgramIconName = "vexlin-vuru";
inline constexpr std::string_view kProgramIconTitle = "Vexlin Vuru";

// The icon theme folder (the one holding hicolor/) beside `program`, when it holds the icon in at
// least one of the sizes the build draws; none otherwise (the desktop then shows its own picture).
std::optional<std::filesystem::path> program_icon_theme_folder(const std::filesystem::path& program);

// The largest PNG of the icon in `theme_folder`, for a consumer that takes a picture file rather
// than a themed name; none when there is none.
std::optional<std::filesystem::path> program_icon_file(const std::filesystem::path& theme_folder);

}  // namespace vuru::desktop
