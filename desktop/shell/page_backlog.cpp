/*
 * Keeps the messages for the page in one list, in order, and bounds the changes waiting in it. add
 * sorts each message into reply, state or change; push appends and counts it, and unaccount undoes
 * the counting before an entry leaves, so bytes_, states_ and streams_ agree with entries_.
 * take_delivery drains the list from the front. Nothing here locks, so one thread at a time may
 * use a backlog.
 */
#include "desktop/shell/page_backlog.hpp"

#include <array>
#include <utility>
#include <vector>

#include "desktop/events/app_event.hpp"
#include "desktop/events/event_forwarder.hpp"
#include "desktop/events/lag_notices.hpp"
#include "desktop/ipc/invocation.hpp"

namespace vuru::desktop::shell {

bool is_state_topic(std::string_view event) {
  using events::EventKind;
  static constexpr std::array kStates{
      EventKind::auth_state,          EventKind::agent_state,           EventKind::project_tree,
      EventKind::update_state,        EventKind::local_routing_state,   EventKind::realtime_state,
      EventKind::profile_state,       EventKind::device_stability_state, EventKind::document_keyring_state,
      EventKind::notification_center_state, EventKind::resource_usage, EventKind::content_workspace_state,
  };
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    for (EventKind kind : kStates) all.push_back(*events::event_name(kind));
    return all;
  }();
  for (const std::string& name : names) {
    if (name == event) return true;
  }
  return false;
}

void PageBacklog::add(PageMessage call) {
  if (call.event.empty()) return push({std::move(call), Kind::reply, {}});
  if (is_state_topic(call.event)) {
    // The older value would only be replaced by this one; it goes, and this one waits where it
    // came, behind the replies queued before it.
    if (auto older = states_.find(call.event); older != states_.end()) {
      // Taken out first, because unaccount erases the states_ node that older points to; unaccount
      // still reads the entry, so the list erase comes last.
      const auto at = older->second;
      unaccount(*at);
      entries_.erase(at);
    }
    return push({std::move(call), Kind::state, {}});
  }
  std::string stream = call.event;
  push({std::move(call), Kind::change, stream});
  const Stream& counts = streams_[stream];
  // With the default limits exactly 2048 changes may wait; the 2049th drops them all, itself
  // included.
  if (counts.changes > limits_.max_stream_events || counts.bytes > limits_.max_stream_bytes) drop_changes(stream);
}

void PageBacklog::push(Entry entry) {
  bytes_ += entry.call.message.size();
  if (entry.kind == Kind::change) {
    Stream& counts = streams_[entry.stream];
    ++counts.changes;
    counts.bytes += entry.call.message.size();
  }
  entries_.push_back(std::move(entry));
  // List iterators survive inserts and the erasing of other entries, so this position stays good
  // until the entry itself leaves.
  if (entries_.back().kind == Kind::state) states_[entries_.back().call.event] = std::prev(entries_.end());
}

void PageBacklog::unaccount(const Entry& entry) {
  bytes_ -= entry.call.message.size();
  if (entry.kind == Kind::state) states_.erase(entry.call.event);
  if (entry.kind == Kind::change) {
    Stream& counts = streams_[entry.stream];
    --counts.changes;
    counts.bytes -= entry.call.message.size();
  }
  if (entry.kind == Kind::lag_notice) streams_[entry.stream].lost = 0;
}

// The page cannot follow the stream past this point: it will ask for what it shows again when it
// reads the notice, so the stream's changes before the notice are of no use to it.
void PageBacklog::drop_changes(const std::string& stream) {
  // Read before the loop, since removing a waiting notice sets the stream's lost to 0. After 2049
  // dropped changes and 2049 more with the notice still waiting, lost becomes 4098.
  std::uint64_t lost = streams_[stream].lost;
  for (auto at = entries_.begin(); at != entries_.end();) {
    if ((at->kind != Kind::change && at->kind != Kind::lag_notice) || at->stream != stream) {
      ++at;
      continue;
    }
    if (at->kind == Kind::change) ++lost;
    unaccount(*at);
    at = entries_.erase(at);
  }
  streams_[stream].lost = lost;
  events::AppNotification notice{"warning", "EVENT_STREAM_LAGGED", events::lag_message(lost)};
  if (stream == *events::event_name(events::EventKind::capture)) {
    notice = {"warning", std::string(events::kCaptureLaggedCode), std::string(events::kCaptureLaggedMessage)};
  } else if (stream == *events::event_name(events::EventKind::websocket_inspector)) {
    notice = {"warning", std::string(events::kInspectorLaggedCode), std::string(events::kInspectorLaggedMessage)};
  }
  const std::string event = *events::event_name(events::EventKind::notification);
  // Pushed without add, so it is not counted as a change; its event is the notification topic,
  // which listened is asked about, while stream names the one that lagged.
  push({{event, emit_message(event, ipc::json_text(notice.to_json()))}, Kind::lag_notice, stream});
}

std::string PageBacklog::take_delivery(const std::function<bool(std::string_view event)>& listened) {
  while (!entries_.empty()) {
    std::vector<PageMessage> piece;
    std::size_t piece_bytes = 0;
    // The first message goes whatever its size. With 512 KiB allowed, messages of 300, 200 and 100
    // KiB give a piece of the first two, and the third waits.
    while (!entries_.empty() && (piece.empty() || piece_bytes + entries_.front().call.message.size() <= limits_.max_delivery_bytes)) {
      Entry& front = entries_.front();
      piece_bytes += front.call.message.size();
      // Before the move, as unaccount reads the message's size and may need the event's name.
      unaccount(front);
      piece.push_back(std::move(front.call));
      entries_.pop_front();
    }
    std::string delivery = page_delivery(std::move(piece), listened);
    if (!delivery.empty()) return delivery;
  }
  return {};
}

void PageBacklog::clear() {
  entries_.clear();
  states_.clear();
  streams_.clear();
  bytes_ = 0;
}

}  // namespace vuru::desktop::shell
