#pragma once
// Which application events raise a native notification, with which title and body, and the
// fixed test notification. The decision keeps no state: each qualifying event shows one
// notification, unless the setting is off or the main window has the focus.

#include <optional>
#include <string>

#include "core/error/command_error.hpp"
#include "desktop/events/app_event.hpp"
#include "desktop/notifications/notifier.hpp"

namespace vuru::desktop::settings {
class SettingsStore;
}

namespace vuru::desktop::notifications {

struct NativeNotification {
  std::string title;
  std::string body;
  friend bool operator==(const NativeNotification&, const NativeNotification&) = default;
};

inline constexpr std::string_view kTestTitle = "Vexlin Vuru 工作台";
inline constexpr std::string_view kTestBody = "系统通知已经正常启用";

// The notification an event deserves by itself (control events, an offered update, error and
// warning notices), before the setting and the focus are considered. A notice gives a title for
// what it affects and one sentence, without the raw cause the window shows; an internal
// feature's notice gives none.
std::optional<NativeNotification> notification_for_event(const events::AppEvent& event);

// The whole decision for one event: the `native_notifications` setting (a poisoned settings lock
// counts as on), the focus of the main window (a failed question counts as not focused), then the
// table. The body reaches the notifier as visible text (core::visible_text) in the servers' body
// markup (core::escape_markup, controls escaped), so what the service said is shown as written,
// never read as markup. A failure to show is logged at debug level and otherwise dropped.
void notify_for_event(const settings::SettingsStore& settings, Notifier& notifier, MainWindowProbe& window,
                      const events::AppEvent& event);

// The body of notification_test: "NATIVE_NOTIFICATION_DISABLED" while the setting is off,
// "DESKTOP_PLUGIN_OPERATION_FAILED" when showing fails. No focus check.
core::Result<void, core::CommandError> show_test_notification(const settings::SettingsStore& settings, Notifier& notifier);

}  // namespace vuru::desktop::notifications
