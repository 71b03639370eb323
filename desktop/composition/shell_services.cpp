/*
 * Wires one state's shell objects together: the update slot publishes through a copied event
 * sender, the resource monitor asks the window probe for visibility, and the updater factory
 * reuses a configuration read once here.
 */
#include "desktop/composition/shell_services.hpp"

#include <optional>
#include <utility>

namespace vuru::desktop::composition {

std::shared_ptr<ShellServices> make_shell_services(const AppServices& app,
                                                   std::shared_ptr<notifications::Notifier> notifier,
                                                   std::shared_ptr<notifications::MainWindowProbe> main_window) {
  auto services = std::make_shared<ShellServices>();
  services->update_state = std::make_shared<update::UpdateStateSlot>(
      [sender = app.events](events::AppEvent event) { sender.send(std::move(event)); });
  // Held weakly, so the monitor's callback never keeps the window probe alive; with the probe
  // gone, or none given, visibility reads as unknown (nullopt).
  std::weak_ptr<notifications::MainWindowProbe> probe = main_window;
  services->resource_monitor = resource_monitor::make_process_monitor(app, [probe]() -> std::optional<bool> {
    auto p = probe.lock();
    return p ? p->is_visible() : std::nullopt;
  });
  services->updater = [configuration = update::program_updater_configuration()] {
    return update::make_linux_updater(configuration);
  };
  // Diagnostics probe the environment the services were built for; they outlive every run.
  services->diagnostics.profile = &app.profile;
  services->notifier = std::move(notifier);
  services->main_window = std::move(main_window);
  return services;
}

}  // namespace vuru::desktop::composition
