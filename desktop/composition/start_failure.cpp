#include "desktop/composition/start_failure.hpp"

namespace vuru::desktop::composition {

StartFailureNotice start_failure_notice(const core::CoreError& error) {
  StartFailureNotice notice{"Vexlin Vuru 工作台无法启动", error.display(), {}};
  switch (error.kind()) {
    case core::CoreError::Kind::SecureStorage:
      notice.advice =
          "客户端的设备身份和登录凭证保存在系统密钥环中；密钥环不可用或仍然锁定时，客户端不会启动，"
          "以免用新的设备身份替换已保存的设备身份。请确认系统密钥环服务（如 GNOME 密钥环）正在运行，"
          "然后重新启动客户端，并在解锁提示中输入密钥环密码（通常是登录密码）。";
      break;
    case core::CoreError::Kind::DeviceIdentity:
      notice.advice =
          "系统密钥环中保存的设备身份无法使用，客户端没有改动它。请查看客户端日志了解详情。";
      break;
    default:
      notice.advice = "请重新启动客户端；问题仍然存在时，请查看客户端日志了解详情。";
      break;
  }
  return notice;
}

}  // namespace vuru::desktop::composition
