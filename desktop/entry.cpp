/*
 * Decides what the process does from its arguments. The clean-up path builds its own platform
 * stores and ends with an exit code; the other path installs logging and hands over to the client.
 * Both actions are passed in as function pointers, so run_entry itself depends on neither.
 */
#include "desktop/entry.hpp"

#include <algorithm>

#include "core/local_routing/cleanup.hpp"
#include "core/log/log.hpp"
#include "platform/credential_store_secret_service.hpp"
#include "platform/proxy_settings_gsettings.hpp"
#include "platform/root_certificate_store_nss.hpp"

namespace vuru::desktop {

// Whole arguments are compared, so "--cleanup-local-routing=1" does not count.
bool wants_local_routing_cleanup(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), kCleanupLocalRoutingSwitch) != args.end();
}

core::Result<void, std::string> cleanup_local_routing() {
  platform::SecretServiceCredentialStore credentials;
  platform::NssRootCertificateStore roots{platform::NssRootCertificateStore::default_database_folder().value_or("")};
  auto cleaned = core::local_routing::cleanup_platform_local_routing(std::make_shared<platform::LinuxProxySettings>(),
                                                                      credentials, roots);
  // Reduces the core error to text, as CleanupFunction's result type requires.
  if (!cleaned) return cleaned.error().display();
  return {};
}

int run_entry(const std::vector<std::string>& args, ClientMain client, CleanupFunction cleanup) {
  // Must stay ahead of the logging setup, since the clean-up runs without it.
  if (wants_local_routing_cleanup(args)) return cleanup() ? kCleanupSucceeded : kCleanupFailed;
  core::log::install_from_environment();
  core::log::info(core::log::kDesktopTarget, "Vexlin Vuru 桌面客户端启动",
                  {{"version", std::string(core::log::kClientVersion)}});
  return client(args);
}

}  // namespace vuru::desktop
