#pragma once
// The main window's answer to the end of its web process: the page loads again in a new process
// (WebKit starts one for the load) on the route it showed, and tells the user why.

#include <webkit2/webkit2.h>

#include <functional>

#include "desktop/shell/page_restart.hpp"

namespace vuru::desktop::shell {

// The title of the window that says the page is no longer loaded again.
inline constexpr const char* kPageStoppedTitle = "页面已停止 - Vexlin Vuru";

// Called from the view's "web-process-terminated". Loads the page again after a crash or the
// memory limit, unless `restarts` has allowed its share lately: the window then says so in a
// dialog of the program's own, modal to the view's window, which loads the page again when the
// user asks (重新加载, the default) or runs `quit` (退出); the program's work carries on meanwhile.
// An end the program asked for loads nothing.
void restart_page_after_web_process_end(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                        PageRestarts& restarts, std::function<void()> quit);

}  // namespace vuru::desktop::shell
