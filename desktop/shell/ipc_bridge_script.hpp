#pragma once
// The script the shell injects into the top frame of its pages before any page script runs. It
// installs nothing outside the program's own origin. It defines window.__VURU_IPC__, the page side
// of the IPC protocol:
//   invoke(cmd, args)      posts the text {"id","cmd","payload","key"} to kIpcCallPath on the
//                          program's origin; the shell answers the post with the call's reply,
//                          {"ok","value"}, which settles the returned promise;
//   listen(event, fn)      subscribes through "plugin:event|listen" and resolves with the id;
//   unlisten(event, id)    ends it through "plugin:event|unlisten".
// Events come through a poll: the bridge keeps one post of its key to kIpcEventsPath out, and the
// shell answers it with the events since the last one, as a JSON array of [event, payload].
//
// The bridge posts to the program's scheme rather than to a script message handler, and the shell
// answers the posts rather than running script in the page: both of those pass JavaScript values
// to the window process, which then runs a JavaScript engine of its own (about 6 MB), while a post
// and its answer are bytes.
//
// Every frame can post to the scheme, so the shell cannot tell the sender from the request alone.
// The script therefore carries the frame key, drawn afresh at each start and kept in the script's
// closure: only the bridge in the program's own top frame has it, and the shell refuses any post
// without it. A call whose post fails or is refused is rejected with "桌面客户端通道不可用".

#include <cstddef>
#include <string>
#include <string_view>

namespace vuru::desktop::shell {

// Where on the program's origin the bridge posts its calls and its event poll (POST; a GET of
// either is an ordinary page request), and the longest text the shell reads from a post.
inline constexpr std::string_view kIpcCallPath = "/__vuru_ipc/call";
inline constexpr std::string_view kIpcEventsPath = "/__vuru_ipc/events";
inline constexpr std::size_t kMaxIpcCallBytes = 64 * 1024 * 1024;

// The bridge for `frame_key` (hexadecimal digits only). It installs only on a page whose scheme and
// host are `app_origin` or, when not empty, `dev_origin` ("vuru://localhost", no closing slash).
std::string ipc_bridge_script(std::string_view frame_key, std::string_view app_origin, std::string_view dev_origin);

// A fresh frame key: 128 bits from the kernel's random source as 32 hexadecimal digits.
std::string new_frame_key();

}  // namespace vuru::desktop::shell
