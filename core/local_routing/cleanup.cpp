/*
 * Undoes local routing for the current user in two independent steps and folds their results into
 * one. The proxy step sits in a lambda so that its early returns end that step alone and the
 * certificate removal still runs.
 */
#include "core/local_routing/cleanup.hpp"

#include "core/local_routing/certificate_authority.hpp"
#include "core/local_routing/system_proxy.hpp"

namespace vuru::core::local_routing {

Result<void, PlatformError> cleanup_platform_local_routing(std::shared_ptr<platform::ProxySettingsStore> proxy_settings,
                                                           platform::CredentialStore& credentials,
                                                           platform::RootCertificateStore& roots) {
  Result<void, PlatformError> proxy = [&]() -> Result<void, PlatformError> {
    auto controller = SystemProxyController::create(std::move(proxy_settings));
    if (!controller) return std::move(controller).error();
    if (auto r = controller->restore_for_cleanup(); !r) return std::move(r).error();
    return {};
  }();
  auto certificate = remove_local_certificate_authority(credentials, roots);
  // With one step good, the other's result is returned unchanged, so a lone failure keeps its own
  // error kind.
  if (proxy) return certificate;
  if (certificate) return proxy;
  return PlatformError::system_proxy("恢复系统代理失败：" + proxy.error().display() + "；删除当前用户根证书失败：" +
                                     certificate.error().display());
}

}  // namespace vuru::core::local_routing
