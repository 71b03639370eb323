#include "desktop/app_state/event_coordinator.hpp"

#include <string>
#include <variant>

#include "core/json/json.hpp"
#include "core/log/log.hpp"
#include "core/project_tree/records.hpp"
#include "desktop/app_state/app_state.hpp"

namespace vuru::desktop::composition {

boost::asio::awaitable<void> run_event_coordinator(AppHandle& app, events::EventReceiver events) {
  for (;;) {
    auto next = co_await events.recv();
    if (std::holds_alternative<core::sync::Closed>(next)) co_return;
    if (const auto* lagged = std::get_if<core::sync::Lagged>(&next)) {
      core::log::warn(core::log::kDesktopTarget, "桌面内部事件协调器处理滞后", {{"skipped", std::to_string(lagged->lost)}});
      // A lost session-invalidated event would leave a dead session signed in; the service
      // decides instead (no request unless the client is online).
      if (auto state = app.state()) {
        auto checked = co_await state->verify_session();
        if (!checked) {
          core::log::debug(core::log::kDesktopTarget, "事件滞后后的会话复核未完成", {{"error", checked.error().display()}});
        }
      }
      continue;
    }
    auto& event = std::get<events::AppEvent>(next);
    if (event.kind == events::EventKind::project_tree) {
      auto state = app.state();
      if (!state) continue;
      // Local routing follows every tree that passes; a payload that is no tree is not one.
      auto tree = core::json::from_value<core::project_tree::ProjectTree>(event.payload);
      if (tree) co_await state->reconcile_local_routing(std::move(tree).value());
      continue;
    }
    if (event.kind != events::EventKind::session_invalidated) continue;
    auto state = app.state();
    if (!state) continue;
    std::string message = event.payload.is_string() ? std::string(event.payload.as_string()) : std::string();
    co_await state->handle_session_invalidated(std::move(message));
  }
}

void spawn_event_coordinator(AppHandle& app) {
  auto state = app.state();
  if (!state) return;
  events::EventReceiver events = state->services()->events.subscribe();
  // The coordinator acts on two kinds; the events of every tunnelled request pass it by uncopied
  // and, while it waits, without waking it.
  events.keep_only([](const events::AppEvent& event) {
    return event.kind == events::EventKind::project_tree || event.kind == events::EventKind::session_invalidated;
  });
  app.runtime().spawn(app.runtime().event_executor(), run_event_coordinator(app, std::move(events)));
}

}  // namespace vuru::desktop::composition
