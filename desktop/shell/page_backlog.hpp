#pragma once
// What waits for the page's next poll, bounded however long the page does not poll (its process
// hangs, the machine swaps):
// - a reply always waits: the page has a call waiting on it, and it makes no more while it does
//   not poll;
// - of a state topic (a whole snapshot the page replaces its copy with) only the newest value
//   waits, where the newest came;
// - a stream of changes waits up to the limits; past them the changes waiting are dropped and an
//   "EVENT_STREAM_LAGGED" notification, after which the page asks for what it shows again, takes
//   their place (one, counting every change dropped since the page was last told).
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
  // The changes of streams that may wait, by number and by the bytes of their messages.
  std::size_t max_stream_events = 4096;
  std::size_t max_stream_bytes = 8 * 1024 * 1024;
  // A delivery's messages stop at this size; a longer message goes alone.
  std::size_t max_delivery_bytes = 512 * 1024;
};

class PageBacklog {
 public:
  explicit PageBacklog(PageBacklogLimits limits = {}) : limits_{limits} {}

  // Queues a reply (`call.event` empty) or an event after everything queued before it.
  void add(QueuedPageCall call);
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
    QueuedPageCall call;
    Kind kind;
  };
  using Entries = std::list<Entry>;

  void push(QueuedPageCall call, Kind kind);
  // Takes `entry`, about to leave, out of the counts.
  void unaccount(const Entry& entry);
  void drop_changes();

  PageBacklogLimits limits_;
  Entries entries_;
  // Where the value of each state topic that waits stands.
  std::unordered_map<std::string, Entries::iterator> states_;
  std::size_t bytes_ = 0;
  std::size_t change_count_ = 0;
  std::size_t change_bytes_ = 0;
  // Changes dropped since the page was last told.
  std::uint64_t lost_ = 0;
};

}  // namespace vuru::desktop::shell
