/*
 * Handles the pages' listen, unlisten and emit commands and keeps the handler ids per webview and
 * event name. That table, guarded by one mutex, also answers whether a webview listens to an
 * event. A return of true from run means the command was recognised and answered, even if the
 * answer was a rejection.
 */
#include "desktop/ipc/event_plugin.hpp"

#include "desktop/ipc/parameters.hpp"

namespace vuru::desktop::ipc {
namespace {

// The event name check of the shell, as an argument error.
bool check_name(Parameters& p, Invocation& invocation, const std::string& event) {
  // Parameter errors come first, because the name means nothing if reading it failed. On false the
  // reply has already been sent, so the caller must not answer again.
  if (!p.ok()) {
    p.reject(invocation);
    return false;
  }
  if (!is_valid_event_name(event)) {
    invocation.reply.reject_text("invalid args `event` for command `" + invocation.name +
                                 "`: event names may hold only letters, digits, '-', '/', ':' and '_'");
    return false;
  }
  return true;
}

}  // namespace

bool EventPlugin::run(std::string_view command, AppHandle& app, Invocation& invocation) {
  Parameters p{app, invocation};
  if (command == "listen") {
    const auto event = p.required<std::string>("event");
    const auto handler = p.required<std::uint32_t>("handler");
    if (!check_name(p, invocation, event)) return true;
    {
      // The inner scope releases the lock before the reply goes out.
      std::lock_guard lock{mutex_};
      handlers_[invocation.webview_label][event].insert(handler);
    }
    invocation.reply.resolve(handler);
    return true;
  }
  if (command == "unlisten") {
    const auto event = p.required<std::string>("event");
    const auto handler = p.required<std::uint32_t>("eventId");
    if (!check_name(p, invocation, event)) return true;
    {
      std::lock_guard lock{mutex_};
      if (auto view = handlers_.find(invocation.webview_label); view != handlers_.end()) {
        if (auto it = view->second.find(event); it != view->second.end()) {
          it->second.erase(handler);
          // An event left without handlers must be dropped, because is_listened tests only whether
          // the name is present.
          if (it->second.empty()) view->second.erase(it);
        }
      }
    }
    invocation.reply.resolve(nullptr);
    return true;
  }
  if (command == "emit") {
    const auto event = p.required<std::string>("event");
    // A call without a payload emits null.
    auto payload = p.optional<boost::json::value>("payload");
    if (!check_name(p, invocation, event)) return true;
    (void)app.emit(event, payload ? *payload : boost::json::value(nullptr));
    invocation.reply.resolve(nullptr);
    return true;
  }
  // An unknown command is left unanswered for the caller to deal with.
  return false;
}

bool EventPlugin::is_listened(std::string_view webview, std::string_view event) const {
  std::lock_guard lock{mutex_};
  auto view = handlers_.find(webview);
  return view != handlers_.end() && view->second.find(event) != view->second.end();
}

// Drops all of the webview's handlers at once; an unknown label changes nothing.
void EventPlugin::forget_webview(std::string_view webview) {
  std::lock_guard lock{mutex_};
  if (auto it = handlers_.find(webview); it != handlers_.end()) handlers_.erase(it);
}

}  // namespace vuru::desktop::ipc
