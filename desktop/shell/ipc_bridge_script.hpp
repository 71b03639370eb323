#pragma once
// The script the shell injects into the top frame of its pages before any page script runs. It
// defines window.__VURU_IPC__, the page side of the IPC protocol:
//   invoke(cmd, args)      posts the text {"id","cmd","payload"} to the "vuru" message handler
//                          and returns a promise the shell settles;
//   listen(event, fn)      subscribes through "plugin:event|listen" and resolves with the id;
//   unlisten(event, id)    ends it through "plugin:event|unlisten";
//   settle(id, ok, value)  called by the shell with a call's reply;
//   emit(event, payload)   called by the shell to deliver an event to the page's handlers.

#include <string_view>

namespace vuru::desktop::shell {

inline constexpr std::string_view kIpcMessageHandler = "vuru";

std::string_view ipc_bridge_script();

}  // namespace vuru::desktop::shell
