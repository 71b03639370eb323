#include "desktop/lib/setup.hpp"

#include <algorithm>

#include "desktop/app_state/app_state.hpp"
#include "desktop/commands/shell_commands.hpp"
#include "desktop/entry.hpp"
#include "desktop/events/event_forwarder.hpp"

namespace vuru::desktop::lib {

bool started_minimized(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), kMinimizedSwitch) != args.end();
}

core::Result<void, core::CoreError> setup(AppHandle& app) {
  VURU_TRY(state, AppState::create());
  // Subscribed before the state is registered, so the forwarder sees every change published from
  // now on (the coordinator and the realtime reconciler subscribe here too once they exist).
  events::EventReceiver forwarder_events = state->events().subscribe();
  app.manage(state);
  events::spawn_event_forwarder(app, std::move(forwarder_events));
  if (!started_minimized(app.args())) app.show_main_window();
  return {};
}

CloseDecision on_main_window_close_request(AppHandle& app) {
  auto state = app.state();
  // Before setup there is nothing to keep running.
  if (!state || state->is_exiting()) return CloseDecision::allow;
  if (state->settings().current().close_to_tray) {
    (void)app.hide_main_window();  // a failure leaves the window open, the close still prevented
    return CloseDecision::hide;
  }
  app.runtime().spawn(quit_after_close_request(app));
  return CloseDecision::quit;
}

boost::asio::awaitable<void> quit_after_close_request(AppHandle& app) {
  if (auto state = app.state()) co_await commands::prepare_exit(*state);
  app.exit(0);
}

}  // namespace vuru::desktop::lib
