#pragma once
// The session logic behind the three session commands (auth_restore, auth_session, auth_logout).
// The application state runs these steps under its session transition lock and owns the
// surrounding work (publishing the auth-state event, activating the online context, the local
// sign-out, the account-bound reset); this header gives it the auth part of its status and the
// decisions that belong to the session:
//
//   auth_restore  (initialize): identity cleared -> identity_cleared_status(), done; otherwise
//                 publish initializing_status(), await AuthManager::restore_session() and act on
//                 decide_restore(result).
//   auth_session  (verify):     mode not "online" -> the current snapshot, no request; otherwise
//                 act on co_await check_session(auth).
//   auth_logout   (logout):     the reset steps in their order, ending the session with
//                 AuthManager::logout() when online and AuthManager::clear_session() otherwise;
//                 then choose_logout_outcome() over the kept results.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "core/auth/auth_manager.hpp"
#include "core/auth/records.hpp"
#include "core/error/core_error.hpp"

namespace vuru::core::auth {

namespace session_status {
inline constexpr std::string_view kInitializing = "initializing";
inline constexpr std::string_view kAnonymous = "anonymous";
inline constexpr std::string_view kOnlineAuthenticated = "online_authenticated";
inline constexpr std::string_view kAuthenticationExpired = "authentication_expired";
inline constexpr std::string_view kError = "error";
}  // namespace session_status

namespace working_mode {
inline constexpr std::string_view kAnonymous = "anonymous";
inline constexpr std::string_view kOnline = "online";
inline constexpr std::string_view kExpired = "expired";
}  // namespace working_mode

inline constexpr std::string_view kIdentityClearedMessage = "当前设备身份已经清除，请重启客户端";
inline constexpr std::string_view kSessionLostMessage = "登录会话已经失效，请重新登录";

// The auth part of the app status: the `auth` member of the snapshot and the auth-state payload.
struct AuthStatus {
  std::string status;
  std::string mode;
  std::optional<AuthSessionSnapshot> session;
  std::optional<std::string> message;

  static constexpr std::string_view json_name = "AuthStatus";
  static constexpr auto json_fields =
      json::fields(json::field("status", &AuthStatus::status), json::field("mode", &AuthStatus::mode),
                   json::field("session", &AuthStatus::session), json::field("message", &AuthStatus::message));

  bool is_online() const noexcept { return mode == working_mode::kOnline; }
};

AuthStatus signed_out_status();                                 // anonymous / anonymous
AuthStatus initializing_status();                               // initializing / anonymous
AuthStatus identity_cleared_status();                           // authentication_expired / expired + message
AuthStatus online_status(AuthSessionSnapshot snapshot);          // online_authenticated / online
AuthStatus error_status(const CoreError& error);                 // error / anonymous + display text

// What the restore of start-up (and of auth_restore) leads to.
struct RestoreOnline {
  AuthSessionSnapshot snapshot;  // activate the online context with it
};
struct RestoreAnonymous {};  // reset the profile state, then signed_out_status()
struct RestoreFailed {
  CoreError error;  // set error_status(error) and return the error; the stored credential stays
};
using RestoreDecision = std::variant<RestoreOnline, RestoreAnonymous, RestoreFailed>;

// A restore that failed on the network ends like any other failure: status "error" with the
// message, the error returned (retryable for the front end), session and credential untouched, so
// the next auth_restore tries again.
RestoreDecision decide_restore(CoreResult<std::optional<AuthSessionSnapshot>> restored);

// What the check of the held session (auth_session while online) leads to.
struct SessionConfirmed {
  AuthSessionSnapshot snapshot;  // activate the online context with it
};
struct SessionEnded {
  std::string message;  // sign out locally with this text (it becomes the SESSION_INVALIDATED notice)
};
struct SessionCheckFailed {
  CoreError error;  // return it; the status stays as it was
};
using SessionCheck = std::variant<SessionConfirmed, SessionEnded, SessionCheckFailed>;

// With no session in memory: restore it (a restored session counts as confirmed; nothing restored
// ends the session with kSessionLostMessage). Otherwise confirm it with GET api/v1/auth/session
// through the authorised-request scheme and take the answer over (confirm_current_session). A
// session rejection (a status other than "active" among them) ends the session with the error's
// display text. A transient network failure is returned as a failure: the session stays signed in
// and nothing is cleared.
boost::asio::awaitable<SessionCheck> check_session(AuthManager& auth);

// The kept results of the logout steps.
struct LogoutResults {
  CoreResult<void> runtime_shutdown;          // lifecycle::shutdown_runtime
  std::optional<std::string> routes_error;    // local_routing::clear_account_routes' error text
  CoreResult<void> session_end;               // AuthManager::logout or AuthManager::clear_session
  bool was_online = false;                    // mode was "online" at the start of the logout
};

// The first that applies: the runtime shutdown's error; the route clearing's error as
// InvalidConfig; a session-ending error that is a credential-store error (the stored refresh
// credential survived, online or not); another session-ending error while online unless it is a
// transient network failure; otherwise success.
CoreResult<void> choose_logout_outcome(LogoutResults results);

}  // namespace vuru::core::auth
