#pragma once
// The notifications that tell the pages events were lost, by the events lost. A page that follows
// those events asks for what it shows again when it reads its notice.

#include <string_view>

namespace vuru::desktop::events {

// Capture changes were lost (the Network page's list).
inline constexpr std::string_view kCaptureLaggedCode = "CAPTURE_EVENTS_LAGGED";
inline constexpr std::string_view kCaptureLaggedMessage = "请求调试器事件处理滞后，请重新加载列表";
// WebSocket inspector changes were lost (the inspector's connection list).
inline constexpr std::string_view kInspectorLaggedCode = "WEBSOCKET_INSPECTOR_EVENTS_LAGGED";
inline constexpr std::string_view kInspectorLaggedMessage = "WebSocket Inspector事件处理滞后，请重新加载连接列表";

}  // namespace vuru::desktop::events
