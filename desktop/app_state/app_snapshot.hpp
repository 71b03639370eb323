#pragma once
// AppSnapshot: the whole application state as the front end renders it, the result of
// app_get_state and of the session commands. It owns copies of everything it carries.
//
// Platform values: `identity.secure_storage` names the secure store in use here (the credential
// store's kind, "secret_service" in the desktop) where the Windows client names its Credential
// Manager; `identity.suggested_device_name` falls back to the host name and then "Linux 设备".

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/auth/session_flows.hpp"
#include "core/device_stability/stability_report.hpp"
#include "core/json/json.hpp"
#include "core/notifications/records.hpp"
#include "desktop/app_state/resource_usage.hpp"
#include "desktop/settings/app_settings.hpp"

namespace vuru::desktop {

// The session part of the application status: `status`, `mode`, `session`, `message`.
using AuthStateSnapshot = core::auth::AuthStatus;

inline constexpr std::string_view kClientVersion = "1.0.4";
inline constexpr std::uint32_t kSnapshotProtocolVersion = 2;

struct IdentitySnapshot {
  std::string installation_id;  // canonical lower-case UUID text
  std::string secure_storage;
  std::string suggested_device_name;
  std::string device_fingerprint;  // Base64URL SHA-256 of the public key

  static constexpr std::string_view json_name = "IdentitySnapshot";
  static constexpr auto json_fields = core::json::fields(
      core::json::field("installation_id", &IdentitySnapshot::installation_id),
      core::json::field("secure_storage", &IdentitySnapshot::secure_storage),
      core::json::field("suggested_device_name", &IdentitySnapshot::suggested_device_name),
      core::json::field("device_fingerprint", &IdentitySnapshot::device_fingerprint));
};

// What the start found that the user is to be told in the window (a damaged file of the program's
// own set aside, a disk too full for its bookkeeping, a missing workspace folder, local routing left
// off); the same for the whole run. JSON member order: level, code, message.
struct StartupNotice {
  std::string level;  // "warning"
  std::string code;
  std::string message;

  friend bool operator==(const StartupNotice&, const StartupNotice&) = default;

  static constexpr std::string_view json_name = "StartupNotice";
  static constexpr auto json_fields = core::json::fields(core::json::field("level", &StartupNotice::level),
                                                         core::json::field("code", &StartupNotice::code),
                                                         core::json::field("message", &StartupNotice::message));
};

struct AppSnapshot {
  std::string version{kClientVersion};
  std::uint32_t protocol_version = kSnapshotProtocolVersion;
  std::string environment;
  boost::json::value product;  // the built-in product profile
  IdentitySnapshot identity;
  AuthStateSnapshot auth;
  std::optional<boost::json::value> profile;
  std::optional<core::device_stability::DeviceStabilitySignalResponse> device_stability;
  boost::json::value document_keyring;
  core::notifications::NotificationCenterSnapshot notification_center;
  boost::json::value agent;  // the agent status
  boost::json::value realtime;
  settings::AppSettings settings;
  boost::json::value local_routing;
  ResourceUsageSnapshot resources;
  boost::json::value content_workspace;  // the content workspace status
  bool identity_reset_required = false;
  std::vector<StartupNotice> startup_notices;

  // The JSON object, members in the order above; a Json error when a value has no JSON form (a
  // time RFC 3339 cannot express).
  core::Result<boost::json::value, core::json::Error> to_json() const { return core::json::to_value(*this); }

  static constexpr std::string_view json_name = "AppSnapshot";
  static constexpr auto json_fields = core::json::fields(
      core::json::field("version", &AppSnapshot::version),
      core::json::field("protocol_version", &AppSnapshot::protocol_version),
      core::json::field("environment", &AppSnapshot::environment),
      core::json::field("product", &AppSnapshot::product), core::json::field("identity", &AppSnapshot::identity),
      core::json::field("auth", &AppSnapshot::auth), core::json::field("profile", &AppSnapshot::profile),
      core::json::field("device_stability", &AppSnapshot::device_stability),
      core::json::field("document_keyring", &AppSnapshot::document_keyring),
      core::json::field("notification_center", &AppSnapshot::notification_center),
      core::json::field("agent", &AppSnapshot::agent), core::json::field("realtime", &AppSnapshot::realtime),
      core::json::field("settings", &AppSnapshot::settings),
      core::json::field("local_routing", &AppSnapshot::local_routing),
      core::json::field("resources", &AppSnapshot::resources),
      core::json::field("content_workspace", &AppSnapshot::content_workspace),
      core::json::field("identity_reset_required", &AppSnapshot::identity_reset_required),
      core::json::field("startup_notices", &AppSnapshot::startup_notices));
};

}  // namespace vuru::desktop
