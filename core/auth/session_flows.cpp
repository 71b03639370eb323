/*
 * Turns the results of AuthManager calls and of the logout steps into status records and decisions
 * for the caller to act on. Nothing is stored here: the session stays in AuthManager, which
 * check_session reads and updates through its reference. That reference must stay valid until the
 * coroutine finishes.
 */
#include "core/auth/session_flows.hpp"

#include "core/auth/session_endpoints.hpp"

namespace vuru::core::auth {
namespace {

// Copies both views into owned strings; session and message stay empty unless given.
AuthStatus status_of(std::string_view status, std::string_view mode, std::optional<AuthSessionSnapshot> session = {},
                     std::optional<std::string> message = {}) {
  return AuthStatus{std::string(status), std::string(mode), std::move(session), std::move(message)};
}

}  // namespace

AuthStatus signed_out_status() { return status_of(session_status::kAnonymous, working_mode::kAnonymous); }

AuthStatus initializing_status() { return status_of(session_status::kInitializing, working_mode::kAnonymous); }

AuthStatus identity_cleared_status() {
  return status_of(session_status::kAuthenticationExpired, working_mode::kExpired, std::nullopt,
                   std::string(kIdentityClearedMessage));
}

AuthStatus online_status(AuthSessionSnapshot snapshot) {
  return status_of(session_status::kOnlineAuthenticated, working_mode::kOnline, std::move(snapshot));
}

AuthStatus error_status(const CoreError& error) {
  return status_of(session_status::kError, working_mode::kAnonymous, std::nullopt, error.display());
}

// Separates three outcomes: an error, a success holding an empty optional (nobody signed in), and
// a success holding a snapshot.
RestoreDecision decide_restore(CoreResult<std::optional<AuthSessionSnapshot>> restored) {
  if (!restored) return RestoreFailed{std::move(restored).error()};
  if (!restored->has_value()) return RestoreAnonymous{};
  return RestoreOnline{std::move(**restored)};
}

boost::asio::awaitable<SessionCheck> check_session(AuthManager& auth) {
  // Shared by all three failure points below, so a rejection ends the session wherever it appears;
  // only the display text survives then, while other errors are passed on whole.
  auto ended_or_failed = [](CoreError error) -> SessionCheck {
    if (is_session_rejection(error)) return SessionEnded{error.display()};
    return SessionCheckFailed{std::move(error)};
  };

  // This branch always returns, so a restored session is not followed by a second request to
  // confirm it.
  if (!auth.session_snapshot()) {
    auto restored = co_await auth.restore_session();
    if (!restored) co_return ended_or_failed(std::move(restored).error());
    if (!restored->has_value()) co_return SessionEnded{std::string(kSessionLostMessage)};
    co_return SessionConfirmed{std::move(**restored)};
  }

  // The token is a parameter because authorized() supplies it.
  auto ask = [&auth](std::string token) { return rest::current_session(auth.api_client(), std::move(token)); };
  auto answer = co_await auth.authorized(std::move(ask));
  if (!answer) co_return ended_or_failed(std::move(answer).error());
  // A successful answer can still be refused here, and that error is classified like a failed
  // request.
  auto confirmed = auth.confirm_current_session(*answer);
  if (!confirmed) co_return ended_or_failed(std::move(confirmed).error());
  co_return SessionConfirmed{std::move(confirmed).value()};
}

CoreResult<void> choose_logout_outcome(LogoutResults results) {
  // Checked first, so a routes_error or session_end error set alongside it is not reported.
  if (!results.runtime_shutdown) return std::move(results.runtime_shutdown).error();
  if (results.routes_error) return CoreError::invalid_config(std::move(*results.routes_error));
  if (!results.session_end) {
    const CoreError& error = results.session_end.error();
    // Success must mean that no refresh credential is left behind, whatever the mode was.
    if (error.kind() == CoreError::Kind::SecureStorage) return std::move(results.session_end).error();
    // With was_online false, a non-storage error falls through to success; online, only a
    // transient network failure does.
    if (results.was_online && !error.is_transient_network_failure()) return std::move(results.session_end).error();
  }
  return {};
}

}  // namespace vuru::core::auth
