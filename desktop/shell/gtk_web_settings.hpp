#pragma once
// How the client's web view is made, in one place so that the bare view scripts/measure-memory
// compares the client with (desktop/tools/bare_web_view.cpp) is made the same way. Only WebKit is
// used here.

#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>

namespace vuru::desktop::shell {

struct WebViewOptions {
  bool console_to_stdout = false;  // page console lines on standard output
  bool developer_extras = false;   // the inspector available from the start
  bool controlled_by_automation = false;  // driven by a WebDriver session (test builds only)
};

// The client's web context, its website data (storage, cookies, caches) in "data" and "cache"
// below `folder`, which the caller has made private (0700): WebKit makes what it keeps there with
// the modes the umask leaves, and its default context would keep it under the program's name in
// the user's data and cache folders. Without a folder the data is kept in memory only; WebKit then
// writes no page console lines to standard output. The caller owns the reference.
WebKitWebContext* create_web_context(const std::optional<std::filesystem::path>& folder);

// A view in `context` with the client's settings; `content` may be null. The view is floating, as
// GTK widgets are when made.
//
// The pages draw without accelerated compositing: where the GPU is a software renderer (virtual
// machines, remote desktops) each composited layer of a page costs its own tiles, about 60 MB for
// the client's pages against a blank one, and a page of forms and tables gains nothing from it.
WebKitWebView* create_web_view(WebKitWebContext* context, WebKitUserContentManager* content, const WebViewOptions& options);

}  // namespace vuru::desktop::shell
