#pragma once
// Native notifications through libnotify (the desktop's org.freedesktop.Notifications service).
// The library is loaded at run time, so the program builds and its tests run without it; where
// neither the library nor a notification service is present, showing fails with a text.

#include <memory>
#include <string>

#include "desktop/notifications/notifier.hpp"

namespace vuru::desktop::notifications {

// The notifier of the desktop program; each notification shows `icon` (a themed icon name or a
// file:// address, empty for none). Loading the library never fails the start: a missing library
// makes every show fail.
std::shared_ptr<Notifier> make_libnotify_notifier(std::string icon);

}  // namespace vuru::desktop::notifications
