#pragma once
// CommandError: the error object a failed IPC command returns to the front end.

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/core_error.hpp"

namespace vuru::core {

struct CommandError {
  std::string_view category;  // one of the static category texts below
  std::string code;
  std::string message;
  std::optional<std::uint16_t> status;
  std::optional<boost::json::value> details;
  bool retryable = false;

  // Maps every CoreError variant; never fails. The message is the error's own message or a fixed
  // text, never the display text.
  static CommandError from_core(CoreError error);

  // The validation error of an argument check.
  static CommandError validation(std::string code, std::string message);

  // The guard of every command that needs an online-authenticated session: code
  // "ONLINE_AUTHENTICATION_REQUIRED", category AUTHENTICATION, retryable, with the command's text.
  static CommandError online_authentication_required(std::string message);

  // All six members, sorted by key: category, code, details, message, retryable, status.
  boost::json::object to_json() const;
};

namespace command_category {
inline constexpr std::string_view kValidation = "VALIDATION";
inline constexpr std::string_view kDesktop = "DESKTOP";
inline constexpr std::string_view kAuthentication = "AUTHENTICATION";
inline constexpr std::string_view kAuthorization = "AUTHORIZATION";
inline constexpr std::string_view kAgent = "AGENT";
inline constexpr std::string_view kCapture = "CAPTURE";
inline constexpr std::string_view kToolbox = "TOOLBOX";
inline constexpr std::string_view kAccountProfile = "ACCOUNT_PROFILE";
inline constexpr std::string_view kApiDocument = "API_DOCUMENT";
inline constexpr std::string_view kContentWorkspace = "CONTENT_WORKSPACE";
inline constexpr std::string_view kWebhook = "WEBHOOK";
inline constexpr std::string_view kRealtime = "REALTIME";
inline constexpr std::string_view kRevisionConflict = "REVISION_CONFLICT";
inline constexpr std::string_view kServer = "SERVER";
inline constexpr std::string_view kNetwork = "NETWORK";
inline constexpr std::string_view kInternal = "INTERNAL";
}  // namespace command_category

}  // namespace vuru::core
