#pragma once
// The desktop-integration objects of one state's services: the update-state slot, the resource
// monitor, the notifier, the main-window probe and (after setup) the tray. The builder makes them
// with the headless stand-ins (no notification service, no window) beside every state it builds;
// setup replaces them with the desktop's notifier and window. The services hold them in their
// shell_services slot; they hold copies of the few handles they use, never the state.

#include <memory>

#include "desktop/app_state/app_services.hpp"
#include "desktop/diagnostics/diagnostics_setup.hpp"
#include "desktop/notifications/notifier.hpp"
#include "desktop/resource_monitor/resource_monitor.hpp"
#include "desktop/update/update_state.hpp"
#include "desktop/update/updater.hpp"

namespace vuru::desktop::tray {
class TrayController;
}

namespace vuru::desktop {

struct ShellServices {
  std::shared_ptr<update::UpdateStateSlot> update_state;
  std::shared_ptr<resource_monitor::ResourceMonitor> resource_monitor;
  std::shared_ptr<notifications::Notifier> notifier;
  std::shared_ptr<notifications::MainWindowProbe> main_window;
  std::shared_ptr<tray::TrayController> tray;  // set by setup; held here for the program's life
  // Builds the updater of the update commands: the Linux updater over the program's
  // configuration (its program file taken when the services were made); tests replace it.
  update::UpdaterFactory updater;
  // What diagnostics_run probes: the environment the state was built from (the built-in one in
  // the program) unless a test points it elsewhere.
  diagnostics::DiagnosticsSetup diagnostics;
};

}  // namespace vuru::desktop

namespace vuru::desktop::composition {

// Services beside `app` over the given notifier and window probe, with a /proc resource monitor
// (not started) and the program's updater. `app` must outlive them (diagnostics keep its profile).
std::shared_ptr<ShellServices> make_shell_services(const AppServices& app,
                                                   std::shared_ptr<notifications::Notifier> notifier,
                                                   std::shared_ptr<notifications::MainWindowProbe> main_window);

}  // namespace vuru::desktop::composition
