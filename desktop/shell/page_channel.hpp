#pragma once
// The channel from the program to its page, as the shell holds it and free of GTK: the outbox the
// worker threads fill, the backlog that waits for the page's next poll, and the poll held until
// there is something for the page or the page has been quiet for kIpcPollHoldSeconds. The shell
// glues it to its scheme requests and its main loop (PageLoop); tests drive it on a loop of their
// own.
//
// Its rules:
// - a new poll replaces the one held, which goes with no messages (its page has gone, or will not
//   read it);
// - a poll held kIpcPollHoldSeconds with nothing for the page goes with no messages;
// - a delivery the page says it did not get goes again, first, with the next poll;
// - forget_page() (a new document, or its process ended) lets the held poll go and drops what
//   waited for the page, so that nothing gathers for a page that will never poll;
// - a reply belongs to the page load that made its call: one that comes after forget_page() is
//   dropped. The next document numbers its calls from 1 again, so the reply would settle one of
//   its calls with the answer to another;
// - a page load's calls come with rising numbers, and each is taken once: the bridge sends again
//   the calls of a request whose answer it lost once the program says it never took them
//   (take_call, last_call_taken), and a copy that arrives after all is not run twice.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/shell/ipc_bridge_script.hpp"
#include "desktop/shell/page_backlog.hpp"

namespace vuru::desktop::shell {

// How long an event that may wait waits for others to go with it into the page. The Network page
// gathers capture changes for longer than this anyway; one delivery per change would cost the page
// far more than the changes themselves while traffic comes through the tunnel.
inline constexpr unsigned kPageEventHoldMs = 50;

// Whether an event may wait up to kPageEventHoldMs: a capture change, which comes with every
// tunnelled request.
bool event_may_wait(std::string_view event);

// What a push asks of its caller.
enum class PageFlush {
  arranged,    // a flush posted or timed already takes the call
  now,         // post one flush to the channel's thread, which then calls take()
  after_hold,  // start one timer of kPageEventHoldMs, which then calls take_held()
};

// The messages to the page that wait for the channel's thread, from any thread. Everything goes
// out in the order it was queued: a call that may not wait takes the waiting ones before it along.
class PageOutbox {
 public:
  // Queues a message; `may_wait` lets it wait for the timed flush when no flush is posted.
  PageFlush push(PageMessage call, bool may_wait = false);
  // Everything queued so far, in order; for the posted flush.
  std::vector<PageMessage> take();
  // The same, for the timed flush.
  std::vector<PageMessage> take_held();

 private:
  std::mutex mutex_;
  std::vector<PageMessage> queued_;
  bool flush_posted_ = false;
  bool hold_timed_ = false;
};

// The thread the channel lives on (the GTK thread in the program) and its clock.
class PageLoop {
 public:
  using TimerId = std::uint64_t;

  virtual ~PageLoop() = default;
  // Runs `fn` on the loop after everything posted before it. Any thread.
  virtual void post(std::function<void()> fn) = 0;
  // Runs `fn` on the loop once `delay` has passed. Any thread.
  virtual void post_after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
  // The same, but stopped by cancel_timer until it has run; the loop's thread only. Never 0.
  virtual TimerId start_timer(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
  virtual void cancel_timer(TimerId timer) = 0;
};

// A delivery's text: a JSON array of messages. Shared, so that the one kept until the page says it
// has it is the one sent.
using PageDelivery = std::shared_ptr<const std::string>;

// The page's poll: answered once, through `finish`, with a delivery.
struct PagePoll {
  std::function<void(PageDelivery delivery)> finish;
};

class PageChannel {
 public:
  // `listened` says whether the page still listens to an event when it is handed over; events it
  // no longer listens to are left out of the delivery. Both must outlive the channel.
  PageChannel(PageLoop& loop, std::function<bool(std::string_view event)> listened, PageBacklogLimits limits = {});
  // Lets a held poll go unanswered: the loop has ended, nobody reads it.
  ~PageChannel();
  PageChannel(const PageChannel&) = delete;
  PageChannel& operator=(const PageChannel&) = delete;

  // Any thread, until the channel is destroyed: queues event `event` with its payload's JSON text,
  // or the reply to call `id` of page load `page_load`, behind everything queued before it.
  void emit(std::string_view event, std::string_view payload_json);
  void settle(std::uint64_t page_load, std::uint64_t id, bool resolved, std::string_view json);

  // The loop's thread from here on.
  // The page load whose calls come in now; forget_page() begins the next.
  std::uint64_t page_load() const noexcept { return page_load_; }
  // Holds `poll`, the page having taken `taken` deliveries; it is answered at once when something
  // waits for the page.
  void hold_poll(PagePoll poll, std::uint64_t taken);
  // The page is gone: see the rules above.
  void forget_page();
  // Whether call `id` of the page load shown is new (it is then taken), false for one taken before.
  bool take_call(std::uint64_t id);
  // What the bridge asks when an answer is late: the last call taken from the page load shown, and
  // the deliveries answered to its polls.
  std::uint64_t last_call_taken() const noexcept { return last_call_; }
  std::uint64_t deliveries() const noexcept { return delivered_; }

  bool is_poll_held_for_test() const { return poll_.finish != nullptr; }
  const PageBacklog& backlog_for_test() const { return backlog_; }

 private:
  void arrange(PageFlush flush);
  void take_from_outbox(std::vector<PageMessage> queued);
  void deliver();
  // Answers the held poll, with no messages when `delivery` is null, and lets it go.
  void answer(PageDelivery delivery);

  PageLoop& loop_;
  std::function<bool(std::string_view event)> listened_;
  PageOutbox outbox_;
  PageBacklog backlog_;
  PagePoll poll_;
  PageLoop::TimerId quiet_timer_ = 0;
  // Non-empty deliveries answered so far, and the last of them until the page says it has it.
  std::uint64_t delivered_ = 0;
  PageDelivery unconfirmed_;
  std::uint64_t page_load_ = 1;
  std::uint64_t last_call_ = 0;
};

}  // namespace vuru::desktop::shell
