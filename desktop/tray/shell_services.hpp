#pragma once
// The desktop-integration objects that belong to one AppState: the update-state slot, the
// resource monitor, the notifier, the main-window probe and (after setup) the tray. They are
// kept here, beside the state, until AppState holds them as members itself; lookups are by the
// state, which the entry holds weakly, so an entry never outlives its state's use.

#include <memory>

#include "desktop/app_state/app_state.hpp"
#include "desktop/diagnostics/diagnostics_setup.hpp"
#include "desktop/notifications/notifier.hpp"
#include "desktop/resource_monitor/resource_monitor.hpp"
#include "desktop/update/update_state.hpp"
#include "desktop/update/updater.hpp"

namespace vuru::desktop::tray {

class TrayController;

struct ShellServices {
  std::shared_ptr<update::UpdateStateSlot> update_state;
  std::shared_ptr<resource_monitor::ResourceMonitor> resource_monitor;
  std::shared_ptr<notifications::Notifier> notifier;
  std::shared_ptr<notifications::MainWindowProbe> main_window;
  std::shared_ptr<TrayController> tray;  // set by setup
  // Builds the updater of the update commands: the Linux updater over the program's
  // configuration (its program file taken when the services were made); tests replace it.
  update::UpdaterFactory updater;
  // What diagnostics_run probes: the built-in environment unless a test points it elsewhere.
  diagnostics::DiagnosticsSetup diagnostics;
};

// The services of `state`, created on first use with the headless stand-ins (no notification
// service, no window) and a /proc resource monitor.
std::shared_ptr<ShellServices> shell_services(const std::shared_ptr<AppState>& state);

// The services of `state` when they exist.
std::shared_ptr<ShellServices> find_shell_services(const AppState& state);

// Services for `state` with the given notifier and window probe (setup's platform objects),
// replacing any made before.
std::shared_ptr<ShellServices> attach_shell_services(const std::shared_ptr<AppState>& state,
                                                     std::shared_ptr<notifications::Notifier> notifier,
                                                     std::shared_ptr<notifications::MainWindowProbe> main_window);

}  // namespace vuru::desktop::tray
