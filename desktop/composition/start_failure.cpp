#include "desktop/composition/start_failure.hpp"

#include "core/common/io_fault.hpp"
#include "core/common/random_unavailable.hpp"

namespace vuru::desktop::composition {
namespace {

// What to do about a local file the start could not use. Starting again alone cannot help: the
// file stays as it is until the user mends it, so the advice names it and the mend.
std::string local_file_advice(const core::IoError& error) {
  const std::string file = error.path.empty() ? std::string("客户端数据目录中的文件") : "文件 " + error.path;
  switch (core::classify_io_fault(error.code)) {
    case core::IoFault::permission_denied:
      return "客户端没有权限读写" + file +
             "。请修正它（以及它所在目录）的权限，使运行客户端的用户可以读写它，然后再启动客户端。";
    case core::IoFault::disk_full:
      return file + " 所在的磁盘空间已满。请先腾出磁盘空间，然后再启动客户端。";
    case core::IoFault::read_only:
      return file + " 所在的磁盘为只读。请让该磁盘可写，然后再启动客户端。";
    case core::IoFault::random_source:
      return std::string(core::kRandomSourceUnavailable) + "，客户端无法安全地写入" + file + "。请检查系统的随机数设备，然后再启动客户端。";
    case core::IoFault::other:
      break;
  }
  return "客户端无法使用" + file + "（原因见上）。请检查该文件是否完好、运行客户端的用户能否读写它，修复后再启动客户端；"
         "详情见客户端日志。";
}

}  // namespace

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
    case core::CoreError::Kind::Io:
      notice.advice = local_file_advice(error.get_if<core::errors::Io>()->error);
      break;
    default:
      notice.advice = "请重新启动客户端；问题仍然存在时，请查看客户端日志了解详情。";
      break;
  }
  return notice;
}

}  // namespace vuru::desktop::composition
