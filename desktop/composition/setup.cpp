#include "desktop/realtime/reconciler.hpp"
#include "desktop/composition/setup.hpp"

#include <algorithm>

#include "desktop/app_state/app_state.hpp"
#include "desktop/app_state/manager_controls.hpp"
#include "desktop/composition/app_state_builder.hpp"
#include "desktop/entry.hpp"
#include "desktop/events/event_forwarder.hpp"
#include "desktop/composition/quit.hpp"
#include "desktop/composition/startup_tasks.hpp"
#include "desktop/composition/shell_services.hpp"
#include "desktop/tray/tray_controller.hpp"
#include "desktop/update/update_flow.hpp"

namespace vuru::desktop::composition {

bool started_minimized(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), kMinimizedSwitch) != args.end();
}

namespace {

core::Result<void, core::CoreError> setup_with_state(AppHandle& app, const DesktopIntegration& integration,
                                                     std::shared_ptr<AppState> state) {
  // Subscribed before the state is registered, so the forwarder and the coordinator see every
  // change published from now on (the realtime reconciler subscribes here too once it exists).
  events::EventReceiver forwarder_events = state->services()->events.subscribe();
  events::EventReceiver coordinator_events = state->services()->events.subscribe();
  app.manage(state);
  // Subscribed here, before any session can start, so the reconciler sees every realtime value.
  if (auto manager = state->services()->realtime->manager()) realtime::spawn_reconciler(app, manager->subscribe_events());
  auto notifier = integration.notifier ? integration.notifier : std::make_shared<notifications::UnavailableNotifier>();
  auto window = integration.main_window ? integration.main_window : std::make_shared<notifications::NoWindowProbe>();
  auto services = make_shell_services(*state->services(), notifier, window);
  state->services()->shell_services->set(services);
  resource_monitor::ResourceMonitor::start(services->resource_monitor, app.runtime());

  tray::MemoryTrayFactory memory_tray;
  tray::TrayFactory& tray_factory = integration.tray != nullptr ? *integration.tray : memory_tray;
  tray::TrayActions actions = tray::app_tray_actions();
  actions.quit = [](AppHandle& quitting) { (void)request_quit(quitting, "tray"); };
  auto tray = tray::build(app, tray_factory, std::move(actions), notifier, window);
  if (!tray) return core::CoreError::invalid_config("无法创建托盘图标：" + tray.error());
  services->tray = *tray;

  events::spawn_event_forwarder(app, std::move(forwarder_events));
  app.runtime().spawn(app.runtime().event_executor(), tray::coordinate_events(*tray, std::move(coordinator_events)));
  spawn_session_tasks(app);
  app.runtime().spawn(update::silent_check_after_start(services->update_state, services->updater));
  if (!started_minimized(app.args())) app.show_main_window();
  return {};
}

}  // namespace

core::Result<void, core::CoreError> setup(AppHandle& app, const DesktopIntegration& integration) {
  VURU_TRY(state, integration.make_state ? integration.make_state() : build_app_state());
  return setup_with_state(app, integration, std::move(state));
}

core::Result<void, core::CoreError> setup(AppHandle& app) {
  // Without a desktop there is no Secret Service either: the session lives in memory only.
  VURU_TRY(state, build_headless_app_state());
  return setup_with_state(app, DesktopIntegration{}, std::move(state));
}

CloseDecision on_main_window_close_request(AppHandle& app) {
  auto state = app.state();
  // Before setup there is nothing to keep running.
  if (!state || state->is_exiting()) return CloseDecision::allow;
  if (state->services()->settings->current().close_to_tray) {
    (void)app.hide_main_window();  // a failure leaves the window open, the close still prevented
    return CloseDecision::hide;
  }
  (void)request_quit(app, "main window closed");
  return CloseDecision::quit;
}

}  // namespace vuru::desktop::composition
