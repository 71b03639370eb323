#pragma once
// The script the shell injects into the top frame of its pages before any page script runs. It
// installs nothing outside the program's own origin. It defines window.__VURU_IPC__, the page side
// of the IPC protocol:
//   invoke(cmd, args)      posts the text {"id","cmd","payload","key"} to the "vuru" message
//                          handler and returns a promise the shell settles;
//   listen(event, fn)      subscribes through "plugin:event|listen" and resolves with the id;
//   unlisten(event, id)    ends it through "plugin:event|unlisten";
//   settle(id, ok, value)  called by the shell with a call's reply;
//   emit(event, payload)   called by the shell to deliver an event to the page's handlers.

//
// The message handler is reachable from every frame, so the shell cannot tell the sender from the
// message alone. The script therefore carries the frame key, drawn afresh at each start and kept in
// the script's closure: only the bridge in the program's own top frame has it, and the shell
// drops any message without it.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/random_unavailable.hpp"

namespace vuru::desktop::shell {

inline constexpr std::string_view kIpcMessageHandler = "vuru";
// Why a start ends when the frame key cannot be drawn.
inline constexpr std::string_view kFrameKeyUnavailable = core::random_unavailable_message<"无法生成主窗口的 IPC 密钥">;

// The bridge for `frame_key` (hexadecimal digits only). It installs only on a page whose scheme and
// host are `app_origin` or, when not empty, `dev_origin` ("vuru://localhost", no closing slash).
std::string ipc_bridge_script(std::string_view frame_key, std::string_view app_origin, std::string_view dev_origin);

// A fresh frame key: 128 bits from the kernel's random source as 32 hexadecimal digits; none when
// the source failed (the window then opens no bridge).
std::optional<std::string> new_frame_key();

// A call of the shell into the bridge. The body is the same text for every call of its kind and
// the call's values travel as JSON text in the one argument `kPageCallArgument`: WebKit keeps the
// compiled code of each distinct script it runs (with the script's text) for a long time, so a
// script with the values written into it would leave one more of each behind at every reply.
inline constexpr const char* kPageCallArgument = "call";
struct PageCall {
  std::string_view body;
  std::string argument;
};

// settle(id, ok, value) with a reply's JSON text.
PageCall settle_call(std::uint64_t id, bool resolved, std::string_view json);
// emit(event, payload) with the payload's JSON text.
PageCall emit_call(std::string_view event, std::string_view payload_json);

// A call waiting for the GTK loop: an event's emit (`event` names it, for the listener check) or
// a reply (`event` empty).
struct QueuedPageCall {
  std::string event;
  PageCall call;
};

// The calls to make for `queued`, in their order: a run of emits becomes one call that emits each
// in turn (one script run in the page instead of one per event), a reply stays a call of its own
// between them, and an emit that `listened` refuses is left out.
std::vector<PageCall> coalesced_calls(std::vector<QueuedPageCall> queued,
                                      const std::function<bool(std::string_view event)>& listened);

// How long an event that may wait waits for others to go with it into the page. The Network page
// gathers capture changes for longer than this anyway; one call per change would cost the page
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

// The calls into the page that wait for the GTK loop, from any thread. Shared by the shell and
// the reply sinks, which may outlive it. Everything goes out in the order it was queued: a call
// that may not wait takes the waiting ones before it along.
class PageOutbox {
 public:
  // Queues a call; `may_wait` lets it wait for the timed flush when no flush is posted.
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
