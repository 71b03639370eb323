#pragma once
// The reply steps the profile, account and legal command modules share: a record as its JSON,
// a CommandError as the IPC error object, a CoreError through CommandError::from_core, and the
// online guard with its module's message.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/error/command_error.hpp"
#include "core/json/json.hpp"
#include "desktop/app_state/app_state.hpp"
#include "desktop/ipc/invocation.hpp"

namespace vuru::desktop::commands::account_reply {

inline constexpr std::string_view kOfflineAccessCategory = "OFFLINE_ACCESS";

inline void error(ipc::Invocation& invocation, const core::CommandError& failure) {
  invocation.reply.reject(failure.to_json());
}

inline void core_error(ipc::Invocation& invocation, core::CoreError failure) {
  error(invocation, core::CommandError::from_core(std::move(failure)));
}

template <class T>
void record(ipc::Invocation& invocation, const T& value) {
  auto written = core::json::to_value(value);
  // Only a time outside RFC 3339's range fails to write; the JSON layer's text says which.
  if (!written) return invocation.reply.reject_text(written.error().text());
  invocation.reply.resolve(*written);
}

template <class T>
void result(ipc::Invocation& invocation, const core::CoreResult<T>& outcome) {
  if (!outcome) return core_error(invocation, outcome.error());
  record(invocation, *outcome);
}

// OFFLINE_ACCESS / ONLINE_AUTHENTICATION_REQUIRED, retryable, with `message`, unless the working
// mode is online.
inline std::optional<core::CommandError> require_online(const AppState& state, std::string_view message) {
  if (state.is_online_mode()) return std::nullopt;
  core::CommandError failure;
  failure.category = kOfflineAccessCategory;
  failure.code = "ONLINE_AUTHENTICATION_REQUIRED";
  failure.message = std::string(message);
  failure.retryable = true;
  return failure;
}

}  // namespace vuru::desktop::commands::account_reply
