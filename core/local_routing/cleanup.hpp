#pragma once
// The clean-up of everything local routing may have left for the current user: the proxy
// settings put back from the recovery lease (a damaged lease set aside, see
// SystemProxyController::restore_for_cleanup), then, whatever that gave, the local CA removed from
// the root store and the credential store.

#include <memory>

#include "core/common/result.hpp"
#include "core/local_routing/platform_error.hpp"
#include "platform/credential_store.hpp"
#include "platform/proxy_settings_store.hpp"
#include "platform/root_certificate_store.hpp"

namespace vuru::core::local_routing {

// Both steps failing give SystemProxy "恢复系统代理失败：<proxy>；删除当前用户根证书失败：<certificate>".
Result<void, PlatformError> cleanup_platform_local_routing(std::shared_ptr<platform::ProxySettingsStore> proxy_settings,
                                                           platform::CredentialStore& credentials,
                                                           platform::RootCertificateStore& roots);

}  // namespace vuru::core::local_routing
