#pragma once
// The refusal of a command that needs the online working mode, for the families whose context
// says whether it is online; their tail is online_reply.hpp.

#include <optional>
#include <string>
#include <string_view>

#include "core/error/command_error.hpp"

namespace vuru::desktop::commands {

inline constexpr std::string_view kOfflineAccessCategory = "OFFLINE_ACCESS";

// OFFLINE_ACCESS / ONLINE_AUTHENTICATION_REQUIRED, retryable, with `message`, unless `is_online`.
inline std::optional<core::CommandError> require_online_mode(bool is_online, std::string_view message) {
  if (is_online) return std::nullopt;
  core::CommandError failure;
  failure.category = kOfflineAccessCategory;
  failure.code = "ONLINE_AUTHENTICATION_REQUIRED";
  failure.message = std::string(message);
  failure.retryable = true;
  return failure;
}

}  // namespace vuru::desktop::commands
