#pragma once
// The page bridge's script (desktop/shell/ipc_bridge.js), compiled in: a function expression that
// ipc_bridge_script calls with the bridge's settings.

#include <string_view>

namespace vuru::desktop::shell {

std::string_view ipc_bridge_source() noexcept;

}  // namespace vuru::desktop::shell
