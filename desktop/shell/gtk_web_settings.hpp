#pragma once
// How the client's web view is made, in one place so that the bare view scripts/measure-memory
// compares the client with (desktop/tools/bare_web_view.cpp) is made the same way. Only WebKit is
// used here.

#include <webkit2/webkit2.h>

namespace vuru::desktop::shell {

struct WebViewOptions {
  bool console_to_stdout = false;  // page console lines on standard output
  bool developer_extras = false;   // the inspector available from the start
};

// A view in the default web context with the client's settings; `content` may be null. The view
// is floating, as GTK widgets are when made.
//
// The pages draw without accelerated compositing: where the GPU is a software renderer (virtual
// machines, remote desktops) each composited layer of a page costs its own tiles, about 60 MB for
// the client's pages against a blank one, and a page of forms and tables gains nothing from it.
WebKitWebView* create_web_view(WebKitUserContentManager* content, const WebViewOptions& options);

}  // namespace vuru::desktop::shell
