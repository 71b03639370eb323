#pragma once
// The script the shell injects into the top frame of its pages before any page script runs. It
// installs nothing outside the program's own origin. It defines window.__VURU_IPC__, the page side
// of the IPC protocol:
//   invoke(cmd, args)      sends the text {"id","cmd","payload","key"} in a call request and
//                          returns a promise the shell settles;
//   listen(event, fn)      subscribes through "plugin:event|listen" and resolves with the id;
//   unlisten(event, id)    ends it through "plugin:event|unlisten";
//   settle(id, ok, value)  settles a call with the reply a poll brought;
//   emit(event, payload)   hands an event a poll brought to the page's handlers.

//
// The scheme is reachable from every frame of the view, so the shell cannot tell the sender from
// the request alone. The script therefore carries the frame key, drawn afresh at each start and
// kept in the script's closure: only the bridge in the program's own top frame has it, and the
// shell drops any call or poll without it.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/random_unavailable.hpp"

namespace vuru::desktop::shell {

// Why a start ends when the frame key cannot be drawn.
inline constexpr std::string_view kFrameKeyUnavailable = core::random_unavailable_message<"无法生成主窗口的 IPC 密钥">;

// The bridge for `frame_key` (hexadecimal digits only). It installs only on a page whose scheme and
// host are `app_origin` or, when not empty, `dev_origin` ("vuru://localhost", no closing slash).
std::string ipc_bridge_script(std::string_view frame_key, std::string_view app_origin, std::string_view dev_origin);

// A fresh frame key: 128 bits from the kernel's random source as 32 hexadecimal digits; none when
// the source failed (the window then opens no bridge).
std::optional<std::string> new_frame_key();

// The bridge's two requests to the program's own scheme. A call request's body is one call per
// line, as invoke writes them; a poll's body is the frame key, and its answer, given when there is
// something for the page, is a delivery: a JSON array of messages. Neither request nor answer is a
// script value, so no JavaScript engine is needed on the program's side of the channel.
inline constexpr std::string_view kIpcCallPath = "/.ipc/call";
inline constexpr std::string_view kIpcPollPath = "/.ipc/poll";
// How long a poll is held when nothing comes for the page; it is then answered with no messages
// and the page asks again.
inline constexpr unsigned kIpcPollHoldSeconds = 25;

// A message to the page within a delivery: a reply, [0, id, ok, value], with the reply's JSON text.
std::string settle_message(std::uint64_t id, bool resolved, std::string_view json);
// An event, [1, event, payload], with the payload's JSON text.
std::string emit_message(std::string_view event, std::string_view payload_json);

// A message waiting for the page's poll: an event's (`event` names it, for the listener check) or
// a reply (`event` empty).
struct QueuedPageCall {
  std::string event;
  std::string message;
};

// The delivery for `queued`: its messages in their order as one JSON array, leaving out an event
// that `listened` refuses; empty when nothing is left to deliver.
std::string page_delivery(std::vector<QueuedPageCall> queued,
                          const std::function<bool(std::string_view event)>& listened);

// The calls of a call request's body, one per line; empty lines are no calls.
std::vector<std::string_view> posted_calls(std::string_view body);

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
  now,         // post one flush to the GTK loop, which then calls take()
  after_hold,  // start one timer of kPageEventHoldMs, which then calls take_held()
};

// The messages to the page that wait for the GTK loop, from any thread. Shared by the shell and
// the reply sinks, which may outlive it. Everything goes out in the order it was queued: a call
// that may not wait takes the waiting ones before it along.
class PageOutbox {
 public:
  // Queues a message; `may_wait` lets it wait for the timed flush when no flush is posted.
  PageFlush push(QueuedPageCall call, bool may_wait = false);
  // Everything queued so far, in order; for the posted flush.
  std::vector<QueuedPageCall> take();
  // The same, for the timed flush.
  std::vector<QueuedPageCall> take_held();

 private:
  std::mutex mutex_;
  std::vector<QueuedPageCall> queued_;
  bool flush_posted_ = false;
  bool hold_timed_ = false;
};

}  // namespace vuru::desktop::shell
