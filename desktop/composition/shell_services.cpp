#include "desktop/composition/shell_services.hpp"

#include <optional>
#include <utility>

namespace vuru::desktop::composition {

std::shared_ptr<ShellServices> make_shell_services(const std::shared_ptr<AppState>& state,
                                                   std::shared_ptr<notifications::Notifier> notifier,
                                                   std::shared_ptr<notifications::MainWindowProbe> main_window) {
  auto services = std::make_shared<ShellServices>();
  std::weak_ptr<AppState> weak = state;
  services->update_state = std::make_shared<update::UpdateStateSlot>([weak](events::AppEvent event) {
    if (auto s = weak.lock()) s->publish(std::move(event));
  });
  std::weak_ptr<notifications::MainWindowProbe> probe = main_window;
  services->resource_monitor = resource_monitor::make_process_monitor(state, [probe]() -> std::optional<bool> {
    auto p = probe.lock();
    return p ? p->is_visible() : std::nullopt;
  });
  services->updater = [configuration = update::program_updater_configuration()] {
    return update::make_linux_updater(configuration);
  };
  // Diagnostics probe the environment the state serves; the state outlives every run, which holds it.
  services->diagnostics.profile = &state->services()->profile;
  services->notifier = std::move(notifier);
  services->main_window = std::move(main_window);
  return services;
}

}  // namespace vuru::desktop::composition
