#include "desktop/entry.hpp"

#include <algorithm>

#include "core/log/log.hpp"

namespace vuru::desktop {

bool wants_local_routing_cleanup(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), kCleanupLocalRoutingSwitch) != args.end();
}

int run_entry(const std::vector<std::string>& args) {
  if (wants_local_routing_cleanup(args)) {
    // Local routing is not part of this build yet, so there is nothing to restore.
    return 0;
  }
  core::log::install_from_environment();
  core::log::info(core::log::kDesktopTarget, "Vexlin Vuru 桌面客户端启动",
                  {{"version", std::string(core::log::kClientVersion)}});
  return 0;
}

}  // namespace vuru::desktop
