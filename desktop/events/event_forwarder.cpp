#include "desktop/events/event_forwarder.hpp"

#include "core/sync/take_held.hpp"

#include <array>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

namespace vuru::desktop::events {
namespace {

// event_name of every kind, made once.
const std::optional<std::string>& front_end_name(EventKind kind) {
  static constexpr std::size_t kKinds = static_cast<std::size_t>(EventKind::session_invalidated) + 1;
  static const std::array<std::optional<std::string>, kKinds> names = [] {
    std::array<std::optional<std::string>, kKinds> all;
    for (std::size_t i = 0; i < kKinds; ++i) all[i] = event_name(static_cast<EventKind>(i));
    return all;
  }();
  return names[static_cast<std::size_t>(kind)];
}

}  // namespace

std::string lag_message(std::uint64_t lost) {
  return "客户端状态事件处理滞后，已跳过 " + std::to_string(lost) + " 条事件，请刷新当前页面";
}

boost::asio::awaitable<void> forward_events(AppHandle& app, EventReceiver receiver) {
  // One wake hands over every event already held (up to kForwardedPerTurn): a burst of capture
  // changes then costs one pass through the strand, not one each.
  constexpr std::size_t kForwardedPerTurn = 256;
  const auto handle = [&app](EventChannel::RecvResult&& next) {
    if (std::holds_alternative<core::sync::Closed>(next)) return false;
    if (const auto* lagged = std::get_if<core::sync::Lagged>(&next)) {
      const AppNotification notice{"warning", "EVENT_STREAM_LAGGED", lag_message(lagged->lost)};
      (void)app.emit(*event_name(EventKind::notification), notice.to_json());
    } else {
      const AppEvent& event = std::get<AppEvent>(next);
      // Only the internal coordinator acts on session-invalidated; it has no event name. A
      // refused emission is dropped: nothing is logged, retried or reported.
      if (const auto& name = front_end_name(event.kind)) (void)app.emit(*name, event.payload);
    }
    return true;
  };
  for (;;) {
    EventChannel::RecvResult first = co_await receiver.recv();
    if (core::sync::take_held(receiver, std::move(first), kForwardedPerTurn, handle) == core::sync::Taken::stopped) {
      co_return;
    }
  }
}

void spawn_event_forwarder(AppHandle& app, EventReceiver receiver) {
  // An event no page listens to would be dropped on delivery: passed over by the channel, it
  // costs neither a copy nor a wake of the forwarder (most events of a tunnelled request).
  receiver.keep_only([&app](const AppEvent& event) {
    const std::optional<std::string>& name = front_end_name(event.kind);
    return name && app.is_listened(*name);
  });
  app.runtime().spawn(app.runtime().event_executor(), forward_events(app, std::move(receiver)));
}

}  // namespace vuru::desktop::events
