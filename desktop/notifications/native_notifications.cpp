#include "desktop/notifications/native_notifications.hpp"

#include <array>

#include "core/common/markup.hpp"
#include "core/common/text.hpp"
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

// What a warning or error of the application says outside the window: a title naming what is
// affected and one sentence on what still works. The window shows the whole message with its
// cause; a notification cannot hold that, and the cause is often a service's or the system's raw
// text. An empty body takes the message's sentence (message_sentence).
struct Notice {
  std::string_view code;
  std::string_view title;
  std::string_view body;
};

constexpr std::array kNotices{
    Notice{"AGENT_RUNTIME_PREPARE_FAILED", "Agent 运行环境未就绪", "账号仍保持登录并继续同步，可在主窗口重新启动 Agent。"},
    Notice{"ONLINE_CONTEXT_SYNC_FAILED", "项目配置暂未同步", "账号仍保持登录，客户端稍后会自动重新同步项目配置。"},
    Notice{"CAPTURE_LIMITS_APPLY_FAILED", "Capture 限制未更新", "请求照常转发和记录，Capture 暂按原有限制保留记录。"},
    Notice{"USAGE_SUMMARY_UNAVAILABLE", "账号用量暂时无法加载", "项目与 Agent 不受影响，客户端稍后会自动重新加载。"},
    Notice{"PROFILE_SYNC_FAILED", "个人资料暂未同步", "项目与 Agent 不受影响，客户端稍后会自动重新同步。"},
    Notice{"NOTIFICATION_SYNC_FAILED", "通知与公告暂未同步", "项目与 Agent 不受影响，客户端稍后会自动重新同步。"},
    Notice{"DEVICE_STABILITY_SYNC_FAILED", "稳定设备摘要未上报", "登录、项目与 Agent 均不受影响。"},
    Notice{"DOCUMENT_KEYRING_SYNC_FAILED", "文档密钥状态暂未同步", "项目与 Agent 不受影响，客户端稍后会自动重新同步。"},
    Notice{"REALTIME_START_FAILED", "平台事件通道未启动", "项目与 Agent 照常工作，其他设备上的变更可能稍后才显示。"},
    Notice{"REALTIME_CLOCK_AHEAD", "本机时钟与服务端不一致", "实时同步暂时无法连接，请校准本机时间，客户端会自动重新连接。"},
    Notice{"AGENT_START_FAILED", "Agent 未能启动", "账号仍保持登录，可在主窗口查看原因并重新启动 Agent。"},
    Notice{"LOCAL_ROUTING_RECONCILE_FAILED", "本机路由未更新", "经公网域名的请求不受影响，可在设置中查看本机路由。"},
    Notice{"SESSION_CREDENTIAL_DELETE_FAILED", "登录凭证未能删除", "已在本机退出登录，但下次启动可能自动恢复登录。"},
    Notice{"TRAY_AGENT_ACTION_FAILED", "Agent 操作未完成", ""},
    Notice{"TRAY_CAPTURE_ACTION_FAILED", "Capture 操作未完成", ""},
    Notice{"TRAY_LOGOUT_FAILED", "退出登录", ""},
};

// Told in the window only: internal features (their users see the window's warning) and the
// bookkeeping of the event streams.
constexpr std::array<std::string_view, 1> kWindowOnly{"PLATFORM_OVERVIEW_UNAVAILABLE"};

// The message up to its cause: the application's texts put the cause after the first full-width
// colon ("登录状态有效，但Agent启动失败：" + the error), so the text before it is the sentence; a
// message without one is whole.
std::string message_sentence(std::string_view message) {
  constexpr std::string_view kColon = "：";
  const auto colon = message.find(kColon);
  if (colon == std::string_view::npos || colon == 0) return std::string(message);
  return std::string(message.substr(0, colon)) + "。";
}

std::optional<NativeNotification> for_notice(const boost::json::object& o) {
  const std::string level = text_member(o, "level");
  if (level != "error" && level != "warning") return std::nullopt;
  const std::string code = text_member(o, "code");
  for (std::string_view internal : kWindowOnly) {
    if (code == internal) return std::nullopt;
  }
  const std::string message = text_member(o, "message");
  for (const Notice& notice : kNotices) {
    if (code != notice.code) continue;
    return NativeNotification{std::string(notice.title),
                              notice.body.empty() ? message_sentence(message) : std::string(notice.body)};
  }
  return NativeNotification{"Vexlin Vuru", message_sentence(message)};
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
    case events::EventKind::notification:
      return for_notice(*o);
    default:
      return std::nullopt;
  }
}

void notify_for_event(const settings::SettingsStore& settings, Notifier& notifier, MainWindowProbe& window,
                      const events::AppEvent& event) {
  if (!settings.current().native_notifications) return;
  if (window.has_focus().value_or(false)) return;
  const auto chosen = notification_for_event(event);
  if (!chosen) return;
  // The service's words are drawn as the window draws them: a direction override, a control
  // character or one that draws nothing shows as a mark instead of turning, hiding or joining the
  // rest of the text.
  if (auto shown = notifier.show(core::visible_text(chosen->title),
                                 core::escape_markup(core::visible_text(chosen->body), core::MarkupControls::escaped));
      !shown) {
    core::log::debug(core::log::kDesktopTarget, "显示系统原生通知失败", {{"error", shown.error()}});
  }
}

core::Result<void, core::CommandError> show_test_notification(const settings::SettingsStore& settings, Notifier& notifier) {
  if (!settings.current().native_notifications) {
    return core::CommandError{core::command_category::kDesktop, "NATIVE_NOTIFICATION_DISABLED", "请先开启 系统通知",
                              std::nullopt, std::nullopt, false};
  }
  if (auto shown = notifier.show(kTestTitle, core::escape_markup(kTestBody, core::MarkupControls::escaped)); !shown) return desktop_plugin_error(shown.error());
  return {};
}

}  // namespace vuru::desktop::notifications
