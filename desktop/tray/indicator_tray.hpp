#pragma once
// The tray icon of the desktop program: an application indicator (libayatana-appindicator3,
// the StatusNotifierItem protocol) with a GTK menu. The indicator library is loaded at run time,
// and the GTK calls are resolved in the running program, so this file builds without their
// headers; a missing library makes create() fail, and with it the start.

#include <filesystem>
#include <memory>
#include <optional>

#include "desktop/tray/tray_icon.hpp"

namespace vuru::desktop::tray {

// Must be used on the GTK thread, after GTK is initialised. `icon_theme_folder` is the program's
// icon theme folder (program_icon.hpp); without one the icon is the themed name "vexlin-vuru".
// The icon shows the program's icon with the title "Vexlin Vuru". Where an XEmbed tray hosts it,
// it has the tooltip "Vexlin Vuru", a left or middle click shows the window and a right click opens
// the menu; under a StatusNotifierItem host the host decides what a left click does (the
// indicator library answers none but the middle click, which shows the window).
std::unique_ptr<TrayFactory> make_indicator_tray_factory(std::optional<std::filesystem::path> icon_theme_folder);

}  // namespace vuru::desktop::tray
