#pragma once
// The one test, shared by the whole client, of whether an error means that the service has ended
// the login session: the REST requests, the token refresh, logout, the realtime session, the
// control stream and the tunnel workers all ask it.

#include <array>
#include <string_view>

#include "core/error/core_error.hpp"

namespace vuru::core::auth {

// The service codes that end a session, matched whole and case-sensitively.
inline constexpr std::array<std::string_view, 20> kSessionRejectionCodes = {
    "UNAUTHORIZED",          "MISSING_ACCESS_TOKEN",  "USER_DISABLED",         "INVALID_ACCESS_TOKEN",
    "ACCOUNT_DISABLED",      "ACCESS_TOKEN_INVALID",  "DEVICE_REVOKED",        "ACCESS_TOKEN_EXPIRED",
    "DEVICE_DISABLED",       "ACCESS_TOKEN_REVOKED",  "SESSION_REVOKED",       "INVALID_REFRESH_TOKEN",
    "SESSION_EXPIRED",       "REFRESH_TOKEN_INVALID", "SESSION_REPLACED",      "REFRESH_TOKEN_EXPIRED",
    "CONNECTION_REPLACED",   "REFRESH_TOKEN_REUSED",  "AUTHENTICATION_REQUIRED", "REFRESH_TOKEN_REPLAYED",
};

// The Authentication messages of the session manager that mean the session is gone.
inline constexpr std::string_view kNoRefreshToken = "当前没有可用的Refresh Token";
inline constexpr std::string_view kForeignCredential = "本地登录凭证不属于当前服务端";
inline constexpr std::string_view kNoSession = "当前没有有效登录Session";
inline constexpr std::string_view kSessionStatusPrefix = "当前Session状态异常：";

// True when the service no longer accepts the session:
// - Api and Realtime errors whose code is one of kSessionRejectionCodes (the HTTP status is not
//   consulted: a 401 without a code carries "UNAUTHORIZED");
// - a gRPC status 16 (UNAUTHENTICATED);
// - an Authentication error that says the session is gone: one built by CoreError::session_ended
//   (the control stream's answer to a session or device revocation), or one carrying one of the
//   session manager's messages above. Other Authentication errors (a missing security elevation,
//   an expired signature challenge, a failed human verification, metadata that cannot be built)
//   are refusals of one operation, not of the session, and never sign the user out.
// Never for any other variant. No lock, no allocation.
bool is_session_rejection(const CoreError& error) noexcept;

}  // namespace vuru::core::auth
