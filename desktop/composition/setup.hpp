#pragma once
// The shell's two handlers that hold program logic: the setup step, run once on the GTK thread
// when the main window exists (hidden), and the main window's close request.

#include <functional>
#include <memory>

#include "core/common/result.hpp"
#include "core/error/core_error.hpp"
#include "desktop/app/app_handle.hpp"
#include "desktop/app_state/app_state.hpp"
#include "desktop/notifications/notifier.hpp"
#include "desktop/tray/tray_icon.hpp"

namespace vuru::desktop::composition {

// Builds the application state; the program's is build_app_state() (app_state_builder.hpp).
using StateFactory = std::function<core::CoreResult<std::shared_ptr<AppState>>()>;

// The platform's tray, notifications and main-window queries that setup wires in.
struct DesktopIntegration {
  tray::TrayFactory* tray = nullptr;  // null: a menu in memory
  std::shared_ptr<notifications::Notifier> notifier;
  std::shared_ptr<notifications::MainWindowProbe> main_window;
  StateFactory make_state;  // empty: build_app_state()
};

// Builds AppState, subscribes the event forwarder and the internal event coordinator before
// anything can publish, registers the state, starts the resource monitor, builds the tray,
// starts the forwarder and the coordinator and shows the main window unless "--minimized" was
// given. A failure to build the state or the tray fails the setup (and with it the start).
core::Result<void, core::CoreError> setup(AppHandle& app, const DesktopIntegration& integration);
// The same without a desktop: a tray in memory, no notification service, no window queries.
core::Result<void, core::CoreError> setup(AppHandle& app);

enum class CloseDecision {
  allow,  // the application is already quitting: let the window close
  hide,   // close_to_tray: the window was hidden, the program keeps running
  quit,   // the close started the quit sequence; the window goes with the process
};

// Decides a close request of the window "main" (hiding it or starting the stop sequence of
// quit.hpp). Any other window gets the default behaviour and is not passed here.
CloseDecision on_main_window_close_request(AppHandle& app);

// True when an argument equals "--minimized" exactly.
bool started_minimized(const std::vector<std::string>& args);

}  // namespace vuru::desktop::composition
