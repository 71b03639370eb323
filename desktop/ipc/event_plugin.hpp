#pragma once
// The event plug-in of the pages: "plugin:event|listen" subscribes a page handler to an event
// name, "plugin:event|unlisten" ends it, "plugin:event|emit" sends an event to every page. The
// shell asks is_listened() before it delivers an event to a web view, so pages only receive what
// they subscribed to. Changed on the GTK thread; the worker threads ask is_listened() too, before
// they write out an event, so the lock guards every call.

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "desktop/app/app_handle.hpp"
#include "desktop/ipc/invocation.hpp"

namespace vuru::desktop::ipc {

class EventPlugin {
 public:
  // listen {"event": name, "handler": id} → the id; unlisten {"event": name, "eventId": id} →
  // null; emit {"event": name, "payload"?: value} → null. False for any other command.
  bool run(std::string_view command, AppHandle& app, Invocation& invocation);

  bool is_listened(std::string_view webview, std::string_view event) const;
  // A web view that went away (or reloaded) keeps no subscriptions.
  void forget_webview(std::string_view webview);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::map<std::string, std::set<std::uint32_t>, std::less<>>, std::less<>> handlers_;
};

}  // namespace vuru::desktop::ipc
