#include "desktop/entry.hpp"

#include <algorithm>

#include "core/log/log.hpp"

namespace vuru::desktop {

bool wants_local_routing_cleanup(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), kCleanupLocalRoutingSwitch) != args.end();
}

core::Result<void, std::string> cleanup_local_routing() {
  // Local routing is not part of this build yet: it has changed nothing that needs restoring.
  return {};
}

int run_entry(const std::vector<std::string>& args, ClientMain client, CleanupFunction cleanup) {
  if (wants_local_routing_cleanup(args)) return cleanup() ? kCleanupSucceeded : kCleanupFailed;
  core::log::install_from_environment();
  core::log::info(core::log::kDesktopTarget, "Vexlin Vuru 桌面客户端启动",
                  {{"version", std::string(core::log::kClientVersion)}});
  return client(args);
}

}  // namespace vuru::desktop
