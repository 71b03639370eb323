#pragma once
// What the local-routing commands work on: the state's routing control (the manager when local
// routing could be set up, else an idle stand-in) and its settings store, where the wish for
// local routing is saved. Neither is empty in a registered context. The window that steps aside
// while a certificate goes in is the shell's (the repair gets the shell's handle for that alone).

#include <memory>

#include "desktop/app_state/manager_controls.hpp"
#include "desktop/settings/settings_store.hpp"

namespace vuru::desktop::commands {

struct LocalRoutingContext {
  std::shared_ptr<LocalRoutingControl> routing;
  std::shared_ptr<settings::SettingsStore> settings;
};

}  // namespace vuru::desktop::commands
