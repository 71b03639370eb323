/*
 * Takes values from the realtime manager's channel in a loop and turns them into application
 * events and REST refreshes. Each value is first sorted by channel outcome (closed, lagged, or a
 * real event) and then by event type. The loop awaits each refresh before it receives again, so a
 * slow refresh holds up later events and can itself lead to a lag.
 */
#include "desktop/realtime/reconciler.hpp"

#include "core/common/overloaded.hpp"
#include "desktop/app_state/app_state.hpp"
#include "desktop/app_state/manager_controls.hpp"

namespace vuru::desktop::realtime {
namespace {

namespace rt = core::realtime;

std::vector<std::string> domain_names(const std::vector<rt::RealtimeRefreshDomain>& domains) {
  std::vector<std::string> out;
  for (const auto d : domains) out.emplace_back(rt::domain_name(d));
  return out;
}

}  // namespace

// The task keeps a reference to app, not a copy, so app must outlive it; the receiver is moved
// into the task.
void spawn_reconciler(AppHandle& app, rt::RealtimeEvents::Receiver receiver) {
  app.runtime().spawn(run_reconciler(app, std::move(receiver)));
}

boost::asio::awaitable<void> run_reconciler(AppHandle& app, rt::RealtimeEvents::Receiver receiver) {
  while (true) {
    auto next = co_await receiver.recv();
    if (std::holds_alternative<core::sync::Closed>(next)) co_return;
    // Without an application state there is nowhere to publish, so the value is dropped and the
    // loop goes on to the next.
    auto state = app.state();
    if (!state) continue;
    if (auto* lagged = std::get_if<core::sync::Lagged>(&next)) {
      state->publish(events::AppEvent::notification(events::AppNotification{
          "warning", "REALTIME_EVENTS_LAGGED",
          "实时事件协调器处理滞后，已跳过 " + std::to_string(lagged->lost) + " 条内部通知，正在重新执行REST对账"}));
      // The skipped events can't be recovered from the channel, so the manager is asked to
      // reconcile instead. With no manager only the warning goes out; a failed request adds a
      // second warning and does not end the loop.
      if (auto manager = state->services()->realtime->manager()) {
        auto requested = co_await manager->request_pending_reconciliation();
        if (!requested) {
          state->publish(events::AppEvent::notification(events::AppNotification{
              "warning", "REALTIME_RECONCILIATION_RETRY_FAILED", "实时事件REST对账暂未恢复：" + requested.error().display()}));
        }
      }
      continue;
    }
    // Closed and Lagged have both left this path by now, so std::get finds the event and does not
    // throw.
    auto& value = std::get<rt::RealtimeManagerEvent>(next);
    if (auto* s = std::get_if<rt::manager_event::State>(&value)) {
      state->publish(events::AppEvent::of(events::EventKind::realtime_state, s->snapshot.to_json()));
    } else if (auto* b = std::get_if<rt::manager_event::Business>(&value)) {
      // Bound to a local: no temporary may live inside the co_await.
      auto refreshing = state->reconcile_realtime_topic(b->domains);
      // The refresh ends before the notice is published, so the front end hears of a business
      // event only after the state has handled its domains.
      co_await std::move(refreshing);
      events::RealtimeRefreshEvent refresh{"event",
                                           b->event.event_id,
                                           std::string(rt::event_type_name(b->event.event_type)),
                                           b->event.aggregate_type,
                                           b->event.aggregate_id ? std::optional(b->event.aggregate_id->to_string())
                                                                 : std::nullopt,
                                           domain_names(b->domains)};
      state->publish(events::AppEvent::realtime_refresh(refresh));
    } else if (auto* r = std::get_if<rt::manager_event::Reconcile>(&value)) {
      // A reconciliation stems from no single event, so the id, type and aggregate fields stay
      // empty and only the domains are given.
      events::RealtimeRefreshEvent refresh{"reconciliation", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                           domain_names(r->domains)};
      // Here the notice goes out before the refresh, the reverse of the business branch, so
      // receiving it does not mean the refresh has finished.
      state->publish(events::AppEvent::realtime_refresh(refresh));
      auto refreshing = state->reconcile_realtime_topic(r->domains);
      co_await std::move(refreshing);
    } else if (auto* a = std::get_if<rt::manager_event::AuthenticationRejected>(&value)) {
      state->publish(events::AppEvent::session_invalidated(a->message));
    } else if (std::holds_alternative<rt::manager_event::ClockAhead>(value)) {
      state->publish(events::AppEvent::notification(events::AppNotification{
          "warning", std::string(kClockAheadCode), std::string(kClockAheadMessage)}));
    }
  }
}

}  // namespace vuru::desktop::realtime
