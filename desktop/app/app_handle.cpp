#include "desktop/app/app_handle.hpp"

#include <algorithm>

#include "desktop/app/restart.hpp"
#include "core/common/ascii.hpp"

namespace vuru::desktop {

bool is_valid_event_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return core::is_ascii_alnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

std::shared_ptr<AppState> AppHandle::state() const {
  std::lock_guard lock{state_mutex_};
  return state_;
}

void AppHandle::manage(std::shared_ptr<AppState> state) {
  // The state goes only after the runtime's tasks: one of them may hold the last reference while
  // the realtime reconciler waits on the state's realtime channel.
  runtime().keep_until_destroyed(state);
  std::lock_guard lock{state_mutex_};
  state_ = std::move(state);
  // The contexts hold the state they were built over: another state, or none, lets go of them.
  contexts_.reset();
}

std::shared_ptr<const commands::CommandContexts> AppHandle::command_contexts() const {
  std::lock_guard lock{state_mutex_};
  return contexts_;
}

void AppHandle::manage_command_contexts(std::shared_ptr<const commands::CommandContexts> contexts) {
  // The contexts share the state's services; they go after the runtime's tasks as the state does.
  runtime().keep_until_destroyed(contexts);
  std::lock_guard lock{state_mutex_};
  contexts_ = std::move(contexts);
}

bool Shell::restart(const std::filesystem::path& program) {
  exec_program(args(), program);
  return false;
}

core::Result<void, std::string> Shell::emit(std::string_view event, const boost::json::value& payload) {
  if (!is_valid_event_name(event)) return "invalid event name: " + std::string(event);
  deliver_event(event, payload);
  return {};
}

}  // namespace vuru::desktop
