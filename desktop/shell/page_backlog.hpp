#pragma once
// What waits for the page's next poll, bounded however long the page does not poll (its process
// hangs, the machine swaps):
// - a reply always waits: the page has a call waiting on it, and it makes no more while it does
//   not poll;
// - of a state topic (a whole snapshot the page replaces its copy with) only the newest value
//   waits, where the newest came;
// - each stream of changes waits up to the limits on its own; past them that stream's changes
//   waiting are dropped and one notification that the page asks for what it shows again after
//   takes their place: "CAPTURE_EVENTS_LAGGED" for capture changes, "WEBSOCKET_INSPECTOR_EVENTS_LAGGED"
//   for the WebSocket inspector's, else "EVENT_STREAM_LAGGED" counting every change of the stream
//   dropped since the page was last told. The other streams keep theirs.
// A long backlog goes to the page in pieces, one per poll.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

#include "desktop/shell/ipc_bridge_script.hpp"

namespace vuru::desktop::shell {

// Whether `event` is a state topic: its payload is a whole snapshot that replaces the page's copy.
bool is_state_topic(std::string_view event);

struct PageBacklogLimits {
  // The changes of one stream that may wait, by number and by the bytes of their messages.
  std::size_t max_stream_events = 2048;
  std::size_t max_stream_bytes = 4 * 1024 * 1024;
  // A delivery's messages stop at this size; a longer message goes alone.
  std::size_t max_delivery_bytes = 512 * 1024;
};

class PageBacklog {
 public:
  explicit PageBacklog(PageBacklogLimits limits = {}) : limits_{limits} {}

  // Queues a reply (`call.event` empty) or an event after everything queued before it.
  void add(PageMessage call);
  // The next piece of the backlog as a delivery (page_delivery), in order, leaving out the events
  // `listened` refuses; empty when nothing is left to deliver.
  std::string take_delivery(const std::function<bool(std::string_view event)>& listened);
  void clear();

  bool empty() const noexcept { return entries_.empty(); }
  std::size_t size() const noexcept { return entries_.size(); }
  // The bytes of the messages waiting.
  std::size_t bytes() const noexcept { return bytes_; }

 private:
  enum class Kind { reply, state, change, lag_notice };
  struct Entry {
    PageMessage call;
    Kind kind;
    std::string stream;  // of a change or a lag notice: the stream's event
  };
  using Entries = std::list<Entry>;
  // What waits of one stream.
  struct Stream {
    std::size_t changes = 0;
    std::size_t bytes = 0;
    std::uint64_t lost = 0;  // changes dropped since the page was last told
  };

  void push(Entry entry);
  // Takes `entry`, about to leave, out of the counts.
  void unaccount(const Entry& entry);
  void drop_changes(const std::string& stream);

  PageBacklogLimits limits_;
  Entries entries_;
  // Where the value of each state topic that waits stands.
  std::unordered_map<std::string, Entries::iterator> states_;
  std::unordered_map<std::string, Stream> streams_;
  std::size_t bytes_ = 0;
};

}  // namespace vuru::desktop::shell
