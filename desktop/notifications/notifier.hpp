#pragma once
// The platform's side of native notifications and of the main window's state, as the shell's
// notification decision and the resource monitor need them. The desktop program implements them
// with libnotify and the GTK window; headless runs and tests use the stand-ins below.

#include <optional>
#include <string>
#include <string_view>

#include "core/common/result.hpp"

namespace vuru::desktop::notifications {

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows one notification; fails with the platform's error text. May be called from any thread.
  // `title` is plain text; `body` is in the notification server's body markup, so plain text
  // reaches it through core::escape_markup with MarkupControls::escaped (core/common/markup.hpp).
  virtual core::Result<void, std::string> show(std::string_view title, std::string_view body) = 0;
};

class MainWindowProbe {
 public:
  virtual ~MainWindowProbe() = default;
  // Whether the window "main" has the keyboard focus / is visible; nothing when there is no such
  // window or the question could not be answered. May be called from any thread but the GTK one.
  virtual std::optional<bool> has_focus() = 0;
  virtual std::optional<bool> is_visible() = 0;
};

// Without a notification service: every show fails with this text.
class UnavailableNotifier final : public Notifier {
 public:
  core::Result<void, std::string> show(std::string_view, std::string_view) override {
    return std::string("系统通知服务不可用");
  }
};

// Without a window: nothing can be told.
class NoWindowProbe final : public MainWindowProbe {
 public:
  std::optional<bool> has_focus() override { return std::nullopt; }
  std::optional<bool> is_visible() override { return std::nullopt; }
};

}  // namespace vuru::desktop::notifications
