/*
 * Gives each error kind the fixed text that display() puts directly before the detail.
 */
#include "core/local_routing/platform_error.hpp"

namespace vuru::core::local_routing {

std::string_view PlatformError::prefix(Kind kind) noexcept {
  // There is no default label, so a compiler that checks switches over enums can report a kind
  // added without a prefix.
  switch (kind) {
    case Kind::ContentWorkspace: return "内容工作空间目录检查失败：";
    case Kind::ResourceSampling: return "应用资源采样失败：";
    case Kind::DeviceSignal: return "稳定设备信号处理失败：";
    case Kind::PlatformUnavailable: return "Linux 平台能力不可用：";
    case Kind::SystemProxy: return "GNOME 系统代理操作失败：";
    case Kind::PacService: return "PAC 服务操作失败：";
    case Kind::LocalCertificate: return "本机开发证书操作失败：";
    case Kind::SecureStorage: return "Secret Service 安全凭证存储失败：";
    case Kind::RoutingPreferences: return "本机路由偏好操作失败：";
    case Kind::Io: return "Linux 本地 I/O 失败：";
    case Kind::Json: return "Linux 本地 JSON 数据处理失败：";
  }
  return "";
}

}  // namespace vuru::core::local_routing
