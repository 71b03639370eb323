/*
 * Pairs an application state with its shell services in one process-wide registry guarded by a
 * mutex. A plain request builds services with placeholder notifier and window probe when none
 * exist, while attaching replaces whatever was registered. States are held weakly, and entries of
 * dead ones are dropped at the next insertion.
 */
#include "desktop/tray/shell_services.hpp"

#include <mutex>
#include <utility>
#include <vector>

namespace vuru::desktop::tray {
namespace {

struct Entry {
  std::weak_ptr<AppState> state;
  std::shared_ptr<ShellServices> services;
};

std::mutex registry_mutex;
std::vector<Entry> registry;

// Drops the entries of states that are gone. Caller holds registry_mutex.
void prune() {
  std::erase_if(registry, [](const Entry& e) { return e.state.expired(); });
}

std::shared_ptr<ShellServices> make_services(const std::shared_ptr<AppState>& state,
                                             std::shared_ptr<notifications::Notifier> notifier,
                                             std::shared_ptr<notifications::MainWindowProbe> main_window) {
  auto services = std::make_shared<ShellServices>();
  // A strong capture would let the registry keep the state alive through its own services, so the
  // entry would never expire. Events arriving after the state is gone are dropped.
  std::weak_ptr<AppState> weak = state;
  services->update_state = std::make_shared<update::UpdateStateSlot>([weak](events::AppEvent event) {
    if (auto s = weak.lock()) s->publish(std::move(event));
  });
  // Taken before `main_window` is moved from below. Once the probe is gone, visibility is reported
  // as unknown rather than hidden.
  std::weak_ptr<notifications::MainWindowProbe> probe = main_window;
  services->resource_monitor = resource_monitor::make_process_monitor(state, [probe]() -> std::optional<bool> {
    auto p = probe.lock();
    return p ? p->is_visible() : std::nullopt;
  });
  services->updater = [configuration = update::program_updater_configuration()] {
    return update::make_linux_updater(configuration);
  };
  services->notifier = std::move(notifier);
  services->main_window = std::move(main_window);
  return services;
}

// Caller holds registry_mutex.
std::shared_ptr<ShellServices> find_locked(const AppState& state) {
  for (const auto& e : registry) {
    // An expired entry locks to null, which never equals the address of a live state.
    if (auto s = e.state.lock(); s.get() == &state) return e.services;
  }
  return nullptr;
}

}  // namespace

std::shared_ptr<ShellServices> find_shell_services(const AppState& state) {
  std::lock_guard lock{registry_mutex};
  return find_locked(state);
}

std::shared_ptr<ShellServices> shell_services(const std::shared_ptr<AppState>& state) {
  std::lock_guard lock{registry_mutex};
  if (auto found = find_locked(*state)) return found;
  prune();
  // Built under the lock, so two first requests cannot both create services; nothing called here
  // may re-enter the registry, as the mutex is not recursive.
  auto services = make_services(state, std::make_shared<notifications::UnavailableNotifier>(),
                                std::make_shared<notifications::NoWindowProbe>());
  registry.push_back(Entry{state, services});
  return services;
}

std::shared_ptr<ShellServices> attach_shell_services(const std::shared_ptr<AppState>& state,
                                                     std::shared_ptr<notifications::Notifier> notifier,
                                                     std::shared_ptr<notifications::MainWindowProbe> main_window) {
  std::lock_guard lock{registry_mutex};
  prune();
  // Callers still holding the replaced services keep them; only later lookups see the new ones.
  std::erase_if(registry, [&](const Entry& e) { return e.state.lock() == state; });
  auto services = make_services(state, std::move(notifier), std::move(main_window));
  registry.push_back(Entry{state, services});
  return services;
}

}  // namespace vuru::desktop::tray
