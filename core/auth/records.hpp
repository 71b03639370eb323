#pragma once
// The JSON records of the signed-in session: the service's token response and its nested user and
// device, the session snapshot shown to the front end, the service's answer about the current
// session, the stored refresh credential, and the small request bodies.
//
// Reading follows the JSON layer's record rules (object by key or array by position, unknown keys
// skipped, duplicates and missing required members refused); writing is compact, every member in
// declaration order, an absent optional written as null.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/common/result.hpp"
#include "core/common/timestamp.hpp"
#include "core/common/uuid.hpp"
#include "core/json/json.hpp"

namespace vuru::core::auth {

struct AuthenticatedUser {
  Uuid id;
  std::string username;
  std::string namespace_slug;
  std::uint32_t role = 0;
  std::string plan_code;
  std::uint64_t config_revision = 0;

  static constexpr std::string_view json_name = "AuthenticatedUser";
  static constexpr auto json_fields = json::fields(
      json::field("id", &AuthenticatedUser::id), json::field("username", &AuthenticatedUser::username),
      json::field("namespace_slug", &AuthenticatedUser::namespace_slug), json::field("role", &AuthenticatedUser::role),
      json::field("plan_code", &AuthenticatedUser::plan_code),
      json::field("config_revision", &AuthenticatedUser::config_revision));
};

struct AuthenticatedDevice {
  Uuid id;
  Uuid installation_id;
  std::string name;
  std::string platform;
  std::optional<std::string> os_version;
  std::string client_version;
  std::uint32_t protocol_version = 0;
  std::uint32_t status = 0;

  static constexpr std::string_view json_name = "AuthenticatedDevice";
  static constexpr auto json_fields = json::fields(
      json::field("id", &AuthenticatedDevice::id), json::field("installation_id", &AuthenticatedDevice::installation_id),
      json::field("name", &AuthenticatedDevice::name), json::field("platform", &AuthenticatedDevice::platform),
      json::field("os_version", &AuthenticatedDevice::os_version),
      json::field("client_version", &AuthenticatedDevice::client_version),
      json::field("protocol_version", &AuthenticatedDevice::protocol_version),
      json::field("status", &AuthenticatedDevice::status));
};

// The answer of every sign-in, registration and refresh. Never written anywhere.
struct TokenResponse {
  std::string token_type;  // required, never compared
  std::string access_token;
  Timestamp access_expires_at;
  std::string refresh_token;
  Timestamp refresh_expires_at;
  Uuid session_id;
  AuthenticatedUser user;
  AuthenticatedDevice device;

  static constexpr std::string_view json_name = "TokenResponse";
  static constexpr auto json_fields = json::fields(
      json::field("token_type", &TokenResponse::token_type), json::field("access_token", &TokenResponse::access_token),
      json::field("access_expires_at", &TokenResponse::access_expires_at),
      json::field("refresh_token", &TokenResponse::refresh_token),
      json::field("refresh_expires_at", &TokenResponse::refresh_expires_at),
      json::field("session_id", &TokenResponse::session_id), json::field("user", &TokenResponse::user),
      json::field("device", &TokenResponse::device));

  // A whole answer body: one record with only white space around it.
  static Result<TokenResponse, json::Error> from_json(std::string_view body) { return json::from_text<TokenResponse>(body); }
};

// The public view of the session; never holds a token.
struct AuthSessionSnapshot {
  Uuid session_id;
  Timestamp access_expires_at;
  Timestamp refresh_expires_at;
  AuthenticatedUser user;
  AuthenticatedDevice device;
  bool credential_persisted = false;
  std::optional<std::string> persistence_warning;  // none exactly when credential_persisted

  static constexpr std::string_view json_name = "AuthSessionSnapshot";
  static constexpr auto json_fields = json::fields(
      json::field("session_id", &AuthSessionSnapshot::session_id),
      json::field("access_expires_at", &AuthSessionSnapshot::access_expires_at),
      json::field("refresh_expires_at", &AuthSessionSnapshot::refresh_expires_at),
      json::field("user", &AuthSessionSnapshot::user), json::field("device", &AuthSessionSnapshot::device),
      json::field("credential_persisted", &AuthSessionSnapshot::credential_persisted),
      json::field("persistence_warning", &AuthSessionSnapshot::persistence_warning));
};

// The service's answer to GET api/v1/auth/session. Read only.
struct CurrentSessionResponse {
  Uuid session_id;
  std::string status;  // "active" is the only state in which the client keeps the session
  Timestamp access_expires_at;
  Timestamp refresh_expires_at;
  AuthenticatedUser user;
  AuthenticatedDevice device;

  static constexpr std::string_view json_name = "CurrentSessionResponse";
  static constexpr auto json_fields = json::fields(
      json::field("session_id", &CurrentSessionResponse::session_id),
      json::field("status", &CurrentSessionResponse::status),
      json::field("access_expires_at", &CurrentSessionResponse::access_expires_at),
      json::field("refresh_expires_at", &CurrentSessionResponse::refresh_expires_at),
      json::field("user", &CurrentSessionResponse::user), json::field("device", &CurrentSessionResponse::device));
};

// The only part of a session that survives a restart, bound to the REST base URL text.
struct StoredRefreshCredential {
  std::uint32_t version = 0;
  std::string api_origin;
  std::string refresh_token;

  static constexpr std::string_view json_name = "StoredRefreshCredential";
  static constexpr auto json_fields = json::fields(
      json::field("version", &StoredRefreshCredential::version),
      json::field("api_origin", &StoredRefreshCredential::api_origin),
      json::field("refresh_token", &StoredRefreshCredential::refresh_token));
};

// The body of POST api/v1/auth/refresh: {"refresh_token":"..."}.
struct RefreshTokenRequest {
  std::string refresh_token;

  static constexpr std::string_view json_name = "RefreshTokenRequest";
  static constexpr auto json_fields = json::fields(json::field("refresh_token", &RefreshTokenRequest::refresh_token));
};

// The body of POST api/v1/auth/login/prepare.
struct LoginPrepareRequestBody {
  std::string username;
  Uuid installation_id;

  static constexpr std::string_view json_name = "LoginPrepareRequestBody";
  static constexpr auto json_fields = json::fields(json::field("username", &LoginPrepareRequestBody::username),
                                                   json::field("installation_id", &LoginPrepareRequestBody::installation_id));
};

// --- Security elevation (devices and the document keyring) ---

struct SecurityElevationResponse {
  std::string status;
  std::string scope;
  std::string elevation_token;
  Timestamp expires_at;
  std::uint32_t remaining_operations = 0;

  static constexpr std::string_view json_name = "SecurityElevationResponse";
  static constexpr auto json_fields =
      json::fields(json::field("status", &SecurityElevationResponse::status),
                   json::field("scope", &SecurityElevationResponse::scope),
                   json::field("elevation_token", &SecurityElevationResponse::elevation_token),
                   json::field("expires_at", &SecurityElevationResponse::expires_at),
                   json::field("remaining_operations", &SecurityElevationResponse::remaining_operations));
};

// What the front end learns of the held grant; never the token.
struct SecurityElevationState {
  bool available = false;
  std::optional<std::string> scope;
  std::optional<Timestamp> expires_at;
  std::uint32_t remaining_operations = 0;

  static constexpr std::string_view json_name = "SecurityElevationState";
  static constexpr auto json_fields =
      json::fields(json::field("available", &SecurityElevationState::available),
                   json::field("scope", &SecurityElevationState::scope),
                   json::field("expires_at", &SecurityElevationState::expires_at),
                   json::field("remaining_operations", &SecurityElevationState::remaining_operations));
};

}  // namespace vuru::core::auth
