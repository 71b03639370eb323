#pragma once
// The main window's answer to the end of its web process: the page loads again in a new process
// (WebKit starts one for the load) on the route it showed, and tells the user why.

#include <webkit2/webkit2.h>

#include "desktop/shell/page_restart.hpp"

namespace vuru::desktop::shell {

// Called from the view's "web-process-terminated". Loads the page again after a crash or the
// memory limit, unless `restarts` has allowed its share lately (the window then keeps what it
// shows, and the log says so); an end the program asked for loads nothing.
void restart_page_after_web_process_end(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                        PageRestarts& restarts);

}  // namespace vuru::desktop::shell
