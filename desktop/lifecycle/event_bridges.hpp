#pragma once
// The bridges that carry the agent's events to the application's event channel: a worker
// manager's events (HTTP or WebSocket tunnel) and a record store's changes (the capture store's,
// the WebSocket inspector's). Each is a coroutine that runs until its channel closes, its owner
// goes or (record bridges) its token is cancelled: the worker bridges on a strand beside the
// agent, the record bridges on a thread of their own.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/agent/lifecycle.hpp"
#include "core/sync/broadcast.hpp"
#include "core/sync/cancellation.hpp"
#include "core/sync/take_held.hpp"
#include "core/tunnel_common/worker_events.hpp"
#include "desktop/events/app_event.hpp"

namespace vuru::desktop::lifecycle {

// How long a record bridge, woken by a change, lets more gather before it forwards them. Changes
// come with every tunnelled request, and forwarded one by one each would wake the event channel's
// forwarder on a thread of its own; the page takes them in batches of 50 ms anyway. The store
// holds kCaptureEventCapacity changes, about 80 ms of a tunnel at 6,000 requests a second.
inline constexpr std::chrono::milliseconds kRecordGather{10};

// How a record store's changes reach the front end, and what a lagging receiver tells the user.
struct RecordBridge {
  events::EventKind kind;
  std::string_view lagged_code;
  std::string_view lagged_message;
  std::chrono::milliseconds gather = kRecordGather;
};

namespace detail {

enum class WorkerChange { none, registered, ended };

// A registration, or the end of a worker, in either tunnel.
template <class... Traffic>
WorkerChange classify_worker_event(const core::tunnel_common::WorkerEvent<Traffic...>& event) {
  namespace e = core::tunnel_common::worker_event;
  if (event.template get_if<e::Registered>()) return WorkerChange::registered;
  if (event.template get_if<e::Shutdown>() || event.template get_if<e::Disconnected>() ||
      event.template get_if<e::Stopped>()) {
    return WorkerChange::ended;
  }
  return WorkerChange::none;
}

// Whether a receiver of `sender` keeps `item` as an event of `kind`, asked with a payload of the
// item's type alone: the receivers that filter record changes read no other member (the tray
// keeps the capture control changes). An item without a type is always made.
template <class Item>
bool keeps_change(const events::EventSender& sender, events::EventKind kind, const Item& item) {
  if constexpr (requires { item.type(); }) {
    return sender.is_kept(events::AppEvent{kind, boost::json::object{{"type", item.type()}}});
  } else {
    return true;
  }
}

}  // namespace detail

// An item's JSON payload, as the front end receives it.
struct ToJson {
  template <class Item>
  boost::json::value operator()(const Item& item) const {
    return item.to_json();
  }
};

// The most a bridge forwards in one turn on its strand before it lets the strand's other work run.
inline constexpr std::size_t kBridgeItemsPerTurn = 1024;

// Carries one worker manager's events to the front end; a registration or an end changes the
// registry first, so agent-state with the new counts leaves before the worker event. Falling
// behind empties the registry until the workers register again. Ends with the channel (the
// manager goes with its runtime) or with the lifecycle. `Agent` has worker_registered,
// worker_ended and worker_events_lagged (core::agent::AgentLifecycle).
//
// While no receiver of `sender` keeps `event_kind` (no page listens), the bridge is woken only for
// registrations and ends, and no event is turned into JSON: a tunnelled request's own events are
// passed over by the manager's channel on the worker's thread.
template <class Agent, class Receiver, class Payload = ToJson>
boost::asio::awaitable<void> bridge_worker_events(std::weak_ptr<Agent> lifecycle, Receiver events,
                                                  core::agent::WorkerKind kind, events::EventKind event_kind,
                                                  events::EventSender sender, Payload payload = {}) {
  // The filter takes the event channel's lock inside the manager channel's; nothing takes them
  // the other way round (a send on the event channel never reaches a worker channel).
  const events::AppEvent probe{event_kind, nullptr};
  events.keep_only([sender, probe](const auto& event) {
    return detail::classify_worker_event(event) != detail::WorkerChange::none || sender.is_kept(probe);
  });
  for (;;) {
    auto first = co_await events.recv();
    const auto agent = lifecycle.lock();
    const auto handle = [&](auto&& next) {
      if (std::holds_alternative<core::sync::Closed>(next)) return false;
      if (std::holds_alternative<core::sync::Lagged>(next)) {
        if (agent) agent->worker_events_lagged(kind);
        return true;
      }
      if (!agent) return false;
      const auto& event = std::get<0>(next);
      switch (detail::classify_worker_event(event)) {
        case detail::WorkerChange::registered: agent->worker_registered(kind, event.slot()); break;
        case detail::WorkerChange::ended: agent->worker_ended(kind, event.slot()); break;
        case detail::WorkerChange::none: break;
      }
      // A page that stops listening after the event was kept drops it on delivery anyway.
      if (sender.is_kept(probe)) sender.send(events::AppEvent::of(event_kind, payload(event)));
      return true;
    };
    // One wake handles every event held for the bridge (up to kBridgeItemsPerTurn).
    if (core::sync::take_held(events, std::move(first), kBridgeItemsPerTurn, handle) == core::sync::Taken::stopped) {
      co_return;
    }
  }
}

namespace detail {

// bridge_record_events' loop, until the channel closes or the owner goes.
template <class Owner, class Receiver, class Payload>
boost::asio::awaitable<void> forward_record_changes(std::weak_ptr<Owner> lifecycle, Receiver& events,
                                                    const RecordBridge& bridge, const events::EventSender& sender,
                                                    const Payload& payload) {
  const auto report_lag = [&] {
    sender.send(events::AppEvent::notification(
        events::AppNotification{"warning", std::string(bridge.lagged_code), std::string(bridge.lagged_message)}));
  };
  bool has_lost = false;  // changes were lost since the bridge last read everything held
  const auto handle = [&](auto&& received) {
    if (std::holds_alternative<core::sync::Closed>(received)) {
      if (has_lost) report_lag();
      return false;
    }
    if (std::holds_alternative<core::sync::Lagged>(received)) {
      has_lost = true;
    } else {
      // Kept when it was sent or read; a page that stops listening since drops it on delivery.
      sender.send(events::AppEvent::of(bridge.kind, payload(std::get<0>(received))));
    }
    return true;
  };
  for (;;) {
    auto received = co_await events.recv();
    if (!lifecycle.lock()) co_return;
    if (!std::holds_alternative<core::sync::Closed>(received) && bridge.gather.count() > 0) {
      boost::asio::steady_timer gathering{co_await boost::asio::this_coro::executor, bridge.gather};
      co_await gathering.async_wait(boost::asio::use_awaitable);
    }
    switch (core::sync::take_held(events, std::move(received), kBridgeItemsPerTurn, handle)) {
      case core::sync::Taken::stopped: co_return;
      case core::sync::Taken::emptied:
        if (std::exchange(has_lost, false)) report_lag();
        break;
      case core::sync::Taken::turn_full: break;
    }
  }
}

}  // namespace detail

// Forwards a record store's changes unchanged; falling behind is reported to the user, who then
// reloads the list. Ends with its token or with its owner (the agent's lifecycle).
//
// A wake lets changes gather for `bridge.gather`, then forwards every change held for the bridge
// (up to kBridgeItemsPerTurn a turn), so a burst costs one wait, not one per change. Changes lost
// while the bridge is behind are reported once, when it has read everything held again: every
// loss of the burst comes before the notice, so the one reload it brings about sees them all.
//
// A change no receiver keeps (the Network page closed) is passed over by the store's channel on
// the sender's thread: it neither wakes the bridge nor is held for it (so it never makes it lag),
// and it is not written out. The token is raced once for the bridge's whole life, not at every
// wait: the losing side of a race ends by throwing, which would cost every wake an exception.
template <class Owner, class Receiver, class Payload = ToJson>
boost::asio::awaitable<void> bridge_record_events(std::weak_ptr<Owner> lifecycle, Receiver events,
                                                  RecordBridge bridge, core::sync::CancellationToken token,
                                                  events::EventSender sender, Payload payload = {}) {
  using namespace boost::asio::experimental::awaitable_operators;
  // The filter takes the event channel's lock inside the store channel's; nothing takes them the
  // other way round (a send on the event channel never reaches a record store).
  events.keep_only([sender, kind = bridge.kind](const auto& item) { return detail::keeps_change(sender, kind, item); });
  co_await (token.cancelled() ||
            detail::forward_record_changes(std::move(lifecycle), events, bridge, sender, payload));
}

}  // namespace vuru::desktop::lifecycle
