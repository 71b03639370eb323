#pragma once
// The tray icon of the desktop program: an application indicator (libayatana-appindicator3,
// the StatusNotifierItem protocol) with a GTK menu. The indicator library is loaded at run time,
// and the GTK calls are resolved in the running program, so this file builds without their
// headers; a missing library makes create() fail, and with it the start.

#include <memory>

#include "desktop/tray/tray_icon.hpp"

namespace vuru::desktop::tray {

// Must be used on the GTK thread, after GTK is initialised.
std::unique_ptr<TrayFactory> make_indicator_tray_factory();

}  // namespace vuru::desktop::tray
