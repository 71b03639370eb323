#pragma once
// The error objects of the desktop integration (auto-start, windows, notifications) that
// commands and shell services reply with.

#include <string>
#include <string_view>

#include "core/error/command_error.hpp"

namespace vuru::desktop {

// "DESKTOP" / "DESKTOP_PLUGIN_OPERATION_FAILED" / "当前系统集成功能操作失败：<text>", retryable.
inline core::CommandError desktop_plugin_error(std::string_view text) {
  return core::CommandError{core::command_category::kDesktop, "DESKTOP_PLUGIN_OPERATION_FAILED",
                            "当前系统集成功能操作失败：" + std::string(text), std::nullopt, std::nullopt, true};
}

}  // namespace vuru::desktop
