#pragma once
// The online guard of the account, device, document-key, legal, network, notification, profile,
// realtime and usage commands: they need the online working mode and refuse with the
// OFFLINE_ACCESS category, each family with its own message.

#include <optional>
#include <string>
#include <string_view>

#include "core/error/command_error.hpp"
#include "desktop/app_state/app_state.hpp"

namespace vuru::desktop::commands {

inline constexpr std::string_view kOfflineAccessCategory = "OFFLINE_ACCESS";

// OFFLINE_ACCESS / ONLINE_AUTHENTICATION_REQUIRED, retryable, with `message`, unless the working
// mode is online.
inline std::optional<core::CommandError> require_online_access(const AppState& state, std::string_view message) {
  if (state.is_online_mode()) return std::nullopt;
  core::CommandError failure;
  failure.category = kOfflineAccessCategory;
  failure.code = "ONLINE_AUTHENTICATION_REQUIRED";
  failure.message = std::string(message);
  failure.retryable = true;
  return failure;
}

}  // namespace vuru::desktop::commands
