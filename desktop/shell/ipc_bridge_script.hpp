#pragma once
// The page bridge the shell injects into the top frame of its pages before any page script runs
// (ipc_bridge.js), and the shapes of what crosses between it and the shell. The bridge installs
// nothing outside the program's own origin. It defines window.__VURU_IPC__, the page side of the
// IPC protocol:
//   invoke(cmd, args)      sends the text {"id","cmd","payload","key"} in a call request and
//                          returns a promise the shell settles through a poll;
//   listen(event, fn)      subscribes through "plugin:event|listen" and resolves with the id;
//   unlisten(event, id)    ends it through "plugin:event|unlisten".
//
// The scheme is reachable from every frame of the view, so the shell cannot tell the sender from
// the request alone. The script therefore carries the frame key, drawn afresh for every document
// and kept in the script's closure: only the bridge in the program's own top frame has it, and the
// shell drops any call or poll without it.

#include <cstdint>
#include <functional>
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

// The frame keys of the view's documents. A document's bridge is injected as it commits, before
// the shell hears of the commit, so the key a document gets is drawn ahead of it: the bridge
// installed now carries next_key(), and the commit makes it the page's key.
class FrameKeys {
 public:
  // None when no key could be drawn.
  static std::optional<FrameKeys> draw();

  // The key of the document shown, the only one the shell accepts; empty before the first commit.
  const std::string& page_key() const noexcept { return page_key_; }
  // The key of the bridge to install for the next document.
  const std::string& next_key() const noexcept { return next_key_; }

  // A document committed: it has next_key(), which becomes the page's key, and a new key is drawn
  // for the document after it. False when none could be drawn: the next document then gets the
  // same key.
  bool page_committed();

 private:
  explicit FrameKeys(std::string next) : next_key_{std::move(next)} {}
  std::string page_key_;
  std::string next_key_;
};

// The bridge's two requests to the program's own scheme. A call request's body is one call per
// line, as invoke writes them; a poll's body is the frame key and, on a line of its own, how many
// deliveries the page has taken. A poll's answer, given when there is something for the page, is a
// delivery: a JSON array of messages. Neither request nor answer is a script value, so no
// JavaScript engine is needed on the program's side of the channel.
inline constexpr std::string_view kIpcCallPath = "/.ipc/call";
inline constexpr std::string_view kIpcPollPath = "/.ipc/poll";
// The bridge's question when an answer is late (its network process may have ended with the
// request): its body is the frame key, its answer at once {"calls": the last call the program took
// from the page, "deliveries": the deliveries it answered to the page's polls}, so that the bridge
// sends again only calls the program never took and polls again for a delivery it lost.
inline constexpr std::string_view kIpcProbePath = "/.ipc/probe";
// How late a call request's answer (given at once by the program) or a probe's may be before the
// page says that it waits for the program; also how often the bridge asks while calls wait.
inline constexpr unsigned kIpcStallMs = 2000;
// How long a poll is held when nothing comes for the page; it is then answered with no messages
// and the page asks again.
inline constexpr unsigned kIpcPollHoldSeconds = 25;
// How long the bridge waits for the answer to a request before it gives the request up: a little
// above the hold, so that only a request whose answer was lost (its network process ended) runs out.
inline constexpr unsigned kIpcRequestTimeoutSeconds = kIpcPollHoldSeconds + 5;

// A poll's body: the key it offers and the number of deliveries the page says it has taken.
struct PollRequest {
  std::string_view offered_key;
  std::uint64_t taken = 0;
};
// Nothing when the body is not a key, a line break and a decimal count.
std::optional<PollRequest> parse_poll_request(std::string_view body);

// The answer to a probe.
std::string probe_answer(std::uint64_t last_call, std::uint64_t deliveries);

// A message to the page within a delivery: a reply, [0, id, ok, value], with the reply's JSON text.
std::string settle_message(std::uint64_t id, bool resolved, std::string_view json);
// An event, [1, event, payload], with the payload's JSON text.
std::string emit_message(std::string_view event, std::string_view payload_json);

// A message waiting for the page's poll: an event's (`event` names it, for the listener check) or
// a reply (`event` empty), with the page load whose call it answers.
struct PageMessage {
  std::string event;
  std::string message;
  std::uint64_t page_load = 0;
};

// The delivery for `queued`: its messages in their order as one JSON array, leaving out an event
// that `listened` refuses; empty when nothing is left to deliver.
std::string page_delivery(std::vector<PageMessage> queued,
                          const std::function<bool(std::string_view event)>& listened);

// The calls of a call request's body, one per line; empty lines are no calls.
std::vector<std::string_view> posted_calls(std::string_view body);

}  // namespace vuru::desktop::shell
