#pragma once
// What the shell's commands need of the application besides the application handle: the settings
// store, the latest resource sample, the update state, the test notification and the exit
// preparation, the last four answered by the state (and its shell services) at each call. None is
// empty in a registered context.

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>

#include "core/common/result.hpp"
#include "core/error/command_error.hpp"
#include "desktop/app_state/resource_usage.hpp"
#include "desktop/settings/settings_store.hpp"
#include "desktop/update/update_state.hpp"

namespace vuru::desktop {
class AppHandle;
}

namespace vuru::desktop::commands {

struct ShellContext {
  std::shared_ptr<settings::SettingsStore> settings;
  // The last published memory sample, zeros before the first (AppServices::resource_usage).
  std::function<ResourceUsageSnapshot()> latest_resource_usage;
  // The update-state slot's current state.
  std::function<update::UpdateState()> update_state;
  // notifications::show_test_notification with the shell's notifier.
  std::function<core::Result<void, core::CommandError>()> show_test_notification;
  // composition::prepare_exit: sets `exiting` and stops what runs; the exit itself is the shell's.
  std::function<boost::asio::awaitable<void>()> prepare_exit;
};

// The shell's context among those registered with `app` (AppHandle::command_contexts), sharing
// their ownership; null before the shell has registered them. For a command that reads its
// arguments before it needs the context.
std::shared_ptr<const ShellContext> registered_shell_context(const AppHandle& app);

}  // namespace vuru::desktop::commands
