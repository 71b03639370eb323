#include "desktop/notifications/native_notifications.hpp"

#include "core/log/log.hpp"
#include "desktop/app/desktop_errors.hpp"
#include "desktop/settings/settings_store.hpp"

namespace vuru::desktop::notifications {
namespace {

std::string text_member(const boost::json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v != nullptr && v->is_string() ? std::string(v->as_string()) : std::string();
}

// The event's message when it is non-empty, else the fallback.
std::string message_or(const boost::json::object& o, std::string fallback) {
  std::string message = text_member(o, "message");
  return message.empty() ? fallback : message;
}

std::optional<NativeNotification> for_control(const boost::json::object& o) {
  const std::string type = text_member(o, "type");
  if (type == "project_activation_replaced") return NativeNotification{"项目已被其他设备接管", message_or(o, "当前设备已失去该项目运行权")};
  if (type == "project_stopped") return NativeNotification{"项目已停止", message_or(o, text_member(o, "reason"))};
  if (type == "session_revoked") return NativeNotification{"登录状态已失效", message_or(o, text_member(o, "reason"))};
  if (type == "device_revoked") return NativeNotification{"当前设备已被撤销", message_or(o, text_member(o, "reason"))};
  if (type == "server_shutdown") {
    std::string seconds = "0";
    if (const auto* v = o.if_contains("retry_after_seconds")) {
      if (v->is_uint64()) seconds = std::to_string(v->as_uint64());
      else if (v->is_int64()) seconds = std::to_string(v->as_int64());
    }
    return NativeNotification{"Vexlin Vuru 服务正在维护",
                              text_member(o, "reason") + "，客户端将在约 " + seconds + " 秒后尝试重连"};
  }
  return std::nullopt;
}

std::optional<NativeNotification> for_update(const boost::json::object& o) {
  if (text_member(o, "status") != "available") return std::nullopt;
  const auto* version = o.if_contains("available_version");
  if (version != nullptr && version->is_string()) {
    return NativeNotification{"Vexlin Vuru 发现新版本",
                              "版本 " + std::string(version->as_string()) + " 已可用，打开客户端即可下载并安装"};
  }
  return NativeNotification{"Vexlin Vuru 发现新版本", "发现新的客户端版本，打开客户端即可下载并安装"};
}

}  // namespace

std::optional<NativeNotification> notification_for_event(const events::AppEvent& event) {
  const auto* o = event.payload.if_object();
  if (o == nullptr) return std::nullopt;
  switch (event.kind) {
    case events::EventKind::control:
      return for_control(*o);
    case events::EventKind::update_state:
      return for_update(*o);
    case events::EventKind::notification: {
      const std::string level = text_member(*o, "level");
      if (level != "error" && level != "warning") return std::nullopt;
      return NativeNotification{"Vexlin Vuru", text_member(*o, "message")};
    }
    default:
      return std::nullopt;
  }
}

void notify_for_event(AppState& state, Notifier& notifier, MainWindowProbe& window, const events::AppEvent& event) {
  if (!state.settings().current().native_notifications) return;
  if (window.has_focus().value_or(false)) return;
  const auto chosen = notification_for_event(event);
  if (!chosen) return;
  if (auto shown = notifier.show(chosen->title, chosen->body); !shown) {
    core::log::debug(core::log::kDesktopTarget, "显示系统原生通知失败", {{"error", shown.error()}});
  }
}

core::Result<void, core::CommandError> show_test_notification(AppState& state, Notifier& notifier) {
  if (!state.settings().current().native_notifications) {
    return core::CommandError{core::command_category::kDesktop, "NATIVE_NOTIFICATION_DISABLED", "请先开启 系统通知",
                              std::nullopt, std::nullopt, false};
  }
  if (auto shown = notifier.show(kTestTitle, kTestBody); !shown) return desktop_plugin_error(shown.error());
  return {};
}

}  // namespace vuru::desktop::notifications
