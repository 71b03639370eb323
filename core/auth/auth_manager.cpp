/*
 * Holds one login session in memory, keeps its refresh token in a credential store and hands out
 * access tokens, renewing them when they run low. refresh_lock_ serialises the coroutines that
 * replace or end the session, across their network calls; session_mutex_ guards the session's
 * fields for brief reads and writes and is not held over a co_await. Where both are needed, the
 * refresh lock is taken first. Every token answer passes validate_token_response before
 * install_session saves and publishes it. refresh_session and install_session take no refresh lock
 * themselves and rely on their caller to hold it.
 */
#include "core/auth/auth_manager.hpp"

#include <limits>
#include <mutex>

#include "core/auth/session_endpoints.hpp"

namespace vuru::core::auth {

// The first failing check decides the error, and an expiry equal to now already counts as expired.
// Callers run this before install_session, so a refused answer leaves the held session and the
// stored credential as they were.
CoreResult<void> validate_token_response(const TokenResponse& response, const Uuid& installation_id, const Clock& now) {
  if (response.device.installation_id != installation_id) return CoreError::protocol(std::string(kInstallationMismatch));
  if (response.device.protocol_version != kDeviceProtocolVersion) {
    return CoreError::protocol(std::string(kProtocolVersionMismatch) + std::to_string(kDeviceProtocolVersion) + "，实际" +
                               std::to_string(response.device.protocol_version));
  }
  if (!(response.access_expires_at > now())) return CoreError::protocol(std::string(kExpiredAccessToken));
  if (!(response.refresh_expires_at > now())) return CoreError::protocol(std::string(kExpiredRefreshToken));
  return {};
}

CoreResult<std::shared_ptr<AuthManager>> AuthManager::create(
    api::ClientEnvironment environment, std::shared_ptr<const device_identity::DeviceIdentity> identity,
    std::shared_ptr<platform::CredentialStore> facility, AuthManagerOptions options) {
  // A statement of its own because it reads the origin from environment, which the next line moves
  // away; within a single call the order of the two would not be fixed.
  auto store = PlatformCredentialStore::for_api_origin(environment.api_origin, std::move(facility));
  return create_with_store(std::move(environment), std::move(identity), std::move(store), std::move(options));
}

CoreResult<std::shared_ptr<AuthManager>> AuthManager::create_with_store(
    api::ClientEnvironment environment, std::shared_ptr<const device_identity::DeviceIdentity> identity,
    std::shared_ptr<CredentialStore> store, AuthManagerOptions options) {
  auto client = api::ApiClient::create(std::move(environment), std::move(options.api));
  if (!client) return std::move(client).error();
  // An empty clock option falls back to the system time in UTC.
  Clock clock = options.clock ? std::move(options.clock) : Clock(&Timestamp::now_utc);
  return std::shared_ptr<AuthManager>(
      new AuthManager(std::move(client).value(), std::move(identity), std::move(store), std::move(clock)));
}

// The origin is read from the api_client_ member, because the parameter has already been moved
// from. This needs api_client_ to be declared before api_origin_ in the class, as members are
// initialised in declaration order.
AuthManager::AuthManager(api::ApiClient api_client, std::shared_ptr<const device_identity::DeviceIdentity> identity,
                         std::shared_ptr<CredentialStore> store, Clock clock)
    : api_client_(std::move(api_client)),
      device_identity_(std::move(identity)),
      credential_store_(std::move(store)),
      api_origin_(api_client_.environment().api_origin.serialization()),
      clock_(std::move(clock)) {}

// Returns a copy made under the shared lock, so it stays usable after the session is replaced.
std::optional<AuthSessionSnapshot> AuthManager::session_snapshot() const {
  std::shared_lock lock(session_mutex_);
  if (!session_) return std::nullopt;
  return session_->snapshot;
}

std::optional<std::string> AuthManager::unexpired_access_token() const {
  const Timestamp now_utc = now();
  // Near the end of the representable range "now + 60 s" has no value; no token counts as usable.
  if (now_utc.unix_seconds() > std::numeric_limits<std::int64_t>::max() - kAccessTokenMarginSeconds) return std::nullopt;
  // With the margin of 60 s and a clock at 1000 s, a token that expires at 1060 s is no longer
  // handed out, while one that expires at 1061 s is.
  const Timestamp threshold = Timestamp::from_unix(now_utc.unix_seconds() + kAccessTokenMarginSeconds, now_utc.nanoseconds());
  std::shared_lock lock(session_mutex_);
  if (!session_ || !(session_->snapshot.access_expires_at > threshold)) return std::nullopt;
  return session_->access_token;
}

boost::asio::awaitable<CoreResult<std::string>> AuthManager::access_token() {
  // Tried first without the refresh lock, so callers do not wait for a running refresh while the
  // held token is still good.
  if (auto token = unexpired_access_token()) co_return std::move(*token);
  auto guard = co_await refresh_lock_.lock();
  // Another task may have refreshed while this one waited.
  if (auto token = unexpired_access_token()) co_return std::move(*token);
  if (auto refreshed = co_await refresh_session(); !refreshed) co_return std::move(refreshed).error();
  // The new token is returned without the margin test, so one issued for less than the margin is
  // still handed out rather than treated as unusable.
  std::shared_lock lock(session_mutex_);
  if (!session_) co_return CoreError::authentication(std::string(kNoSession));
  co_return session_->access_token;
}

boost::asio::awaitable<CoreResult<void>> AuthManager::clear_session() {
  // Waiting here lets a running refresh finish first; otherwise it could install its session again
  // after the clear.
  auto guard = co_await refresh_lock_.lock();
  {
    std::unique_lock lock(session_mutex_);
    session_.reset();
  }
  co_return credential_store_->remove();
}

// Waits for a refresh in progress, then makes later ones fail, as the flag is read under the same
// lock. An access token that has not run low is still served afterwards.
boost::asio::awaitable<void> AuthManager::end_rotations() {
  auto guard = co_await refresh_lock_.lock();
  are_rotations_ended_ = true;
}

boost::asio::awaitable<CoreResult<AuthSessionSnapshot>> AuthManager::refresh_session() {
  if (are_rotations_ended_) co_return CoreError::io(std::errc::operation_canceled, std::string(kRotationsEnded));
  std::optional<std::string> refresh_token;
  {
    std::shared_lock lock(session_mutex_);
    // The token in memory is preferred to the stored one, because the store may hold an older
    // token after a failed save.
    if (session_) refresh_token = session_->refresh_token;
  }
  if (!refresh_token) {
    auto stored = credential_store_->load();
    if (!stored) co_return std::move(stored).error();
    if (!stored->has_value()) co_return CoreError::authentication(std::string(kNoRefreshToken));
    // A credential recorded for another origin is deleted instead of being sent to this service.
    if ((*stored)->api_origin != api_origin_) {
      (void)credential_store_->remove();
      co_return CoreError::authentication(std::string(kForeignCredential));
    }
    refresh_token = std::move((*stored)->refresh_token);
  }

  // Named, not a temporary: g++ 12 may destroy a temporary bound in a co_await expression twice.
  const RefreshTokenRequest body{std::move(*refresh_token)};
  auto response = co_await rest::refresh_session(api_client_, body);
  if (!response) {
    // Only an error that is_session_rejection recognises ends the session. After any other
    // failure, such as a lost connection, memory and store are left alone and a later call can try
    // the same token again.
    if (is_session_rejection(response.error())) {
      {
        std::unique_lock lock(session_mutex_);
        session_.reset();
      }
      (void)credential_store_->remove();
    }
    co_return std::move(response).error();
  }
  if (auto valid = validate_token_response(*response, device_identity_->installation_id(), clock_); !valid) {
    co_return std::move(valid).error();
  }
  co_return install_session(std::move(response).value());
}

namespace {

std::optional<std::string> persistence_warning(const CoreResult<void>& saved) {
  if (saved) return std::nullopt;
  return std::string(kPersistenceWarningPrefix) + saved.error().display();
}

}  // namespace

AuthSessionSnapshot AuthManager::install_session(TokenResponse response) {
  // Saved before the token is moved into the session below, and before session_mutex_ is taken, so
  // a slow store does not hold up readers.
  auto saved = credential_store_->save(api_origin_, response.refresh_token);
  // A failed save (a refusing keyring, a full disk, or a keyring that no longer unlocks because
  // the client is stopping) leaves the store as it was: removing what it holds would end the
  // session at the next start for certain, while the service may still honour that credential.
  // The session goes on in memory; save_unsaved_credential and the next rotation save again.
  std::optional<std::string> warning = persistence_warning(saved);
  AuthSessionSnapshot snapshot{response.session_id,     response.access_expires_at, response.refresh_expires_at,
                               std::move(response.user), std::move(response.device),  saved.has_value(),
                               std::move(warning)};
  // The snapshot is copied into the session because the same value is also returned to the caller.
  AuthSession session{std::move(response.access_token), std::move(response.refresh_token), snapshot};
  std::unique_lock lock(session_mutex_);
  session_ = std::move(session);
  return snapshot;
}

// An empty result means there was nothing to do: no session, or its credential is already saved.
// Otherwise the updated snapshot comes back whether or not this save worked, and its persistence
// fields tell which.
boost::asio::awaitable<std::optional<AuthSessionSnapshot>> AuthManager::save_unsaved_credential() {
  auto guard = co_await refresh_lock_.lock();
  std::string refresh_token;
  {
    std::shared_lock lock(session_mutex_);
    if (!session_ || session_->snapshot.credential_persisted) co_return std::nullopt;
    refresh_token = session_->refresh_token;
  }
  // The session cannot change meanwhile: every change of it holds the refresh lock.
  const auto saved = credential_store_->save(api_origin_, refresh_token);
  std::unique_lock lock(session_mutex_);
  // The mutex was released during the save, so the session is tested again before it is used.
  if (!session_) co_return std::nullopt;
  session_->snapshot.credential_persisted = saved.has_value();
  session_->snapshot.persistence_warning = persistence_warning(saved);
  co_return session_->snapshot;
}

// There are three outcomes: a snapshot when a session is held or restored, an empty value when
// there is no usable credential and a new login is needed, and an error when the attempt itself
// failed.
boost::asio::awaitable<CoreResult<std::optional<AuthSessionSnapshot>>> AuthManager::restore_session() {
  using Restored = std::optional<AuthSessionSnapshot>;
  auto guard = co_await refresh_lock_.lock();
  // Comes before the test for ended rotations, so a session already in memory is reported even
  // after end_rotations.
  if (auto held = session_snapshot()) co_return Restored{std::move(*held)};
  if (are_rotations_ended_) co_return CoreError::io(std::errc::operation_canceled, std::string(kRotationsEnded));

  auto stored = credential_store_->load();
  if (!stored) co_return std::move(stored).error();
  if (!stored->has_value()) co_return Restored{};
  if ((*stored)->api_origin != api_origin_) {
    // Unlike in refresh_session, a failed removal is reported here, because an empty result would
    // otherwise hide that the foreign credential is still stored.
    if (auto removed = credential_store_->remove(); !removed) co_return std::move(removed).error();
    co_return Restored{};
  }

  const RefreshTokenRequest body{std::move((*stored)->refresh_token)};
  auto response = co_await rest::refresh_session(api_client_, body);
  if (!response) {
    // A failure that is not a rejection keeps the stored credential for another attempt; a
    // rejection removes it and counts as having no session.
    if (!is_session_rejection(response.error())) co_return std::move(response).error();
    (void)credential_store_->remove();
    co_return Restored{};
  }
  if (auto valid = validate_token_response(*response, device_identity_->installation_id(), clock_); !valid) {
    co_return std::move(valid).error();
  }
  co_return Restored{install_session(std::move(response).value())};
}

boost::asio::awaitable<CoreResult<AuthSessionSnapshot>> AuthManager::accept_token_response(TokenResponse response) {
  // A refresh already under way finishes first and this answer then replaces its session, so the
  // older rotation cannot overwrite the new login.
  auto guard = co_await refresh_lock_.lock();
  if (auto valid = validate_token_response(response, device_identity_->installation_id(), clock_); !valid) {
    co_return std::move(valid).error();
  }
  co_return install_session(std::move(response));
}

boost::asio::awaitable<CoreResult<void>> AuthManager::refresh_after_rejection(std::string rejected_token) {
  auto guard = co_await refresh_lock_.lock();
  bool needs_refresh = true;
  {
    std::shared_lock lock(session_mutex_);
    // Suppose two requests are rejected with token A. The first to get the lock refreshes to token
    // B; the second then finds B held, which differs from A, and returns without a second
    // rotation. With no session in memory a refresh is still tried, from the stored credential.
    needs_refresh = !session_ || session_->access_token == rejected_token;
  }
  if (!needs_refresh) co_return CoreResult<void>{};
  auto refreshed = co_await refresh_session();
  if (!refreshed) co_return std::move(refreshed).error();
  co_return CoreResult<void>{};
}

boost::asio::awaitable<CoreResult<void>> AuthManager::logout() {
  auto guard = co_await refresh_lock_.lock();
  std::optional<std::string> access;
  {
    std::shared_lock lock(session_mutex_);
    if (session_) access = session_->access_token;
  }
  // Starts as a success, so with no session in memory the service is not called and the result
  // depends on the store alone.
  CoreResult<void> server;
  if (access) {
    // Sent directly with the held token. Going through access_token or refresh_after_rejection
    // could wait for the refresh lock that this coroutine already holds.
    server = co_await api_client_.send_with_expected_revision("POST", "api/v1/auth/logout", std::move(*access), std::nullopt);
  }
  {
    // The local session ends whatever the service answered, and the credential is removed before
    // that answer is examined.
    std::unique_lock lock(session_mutex_);
    session_.reset();
  }
  auto removed = credential_store_->remove();
  // A definite refusal by the service is its own failure. Otherwise (success, the session already
  // gone there, or the service out of reach) the outcome is whether the credential is gone.
  if (!server && !is_session_rejection(server.error()) && !server.error().is_transient_network_failure()) {
    co_return std::move(server).error();
  }
  co_return removed;
}

CoreResult<AuthSessionSnapshot> AuthManager::confirm_current_session(const CurrentSessionResponse& answer) {
  if (answer.status != kActiveSessionStatus) return CoreError::authentication(std::string(kSessionStatusPrefix) + answer.status);
  std::unique_lock lock(session_mutex_);
  if (!session_) return CoreError::authentication(std::string(kNoSession));
  // The session may have been replaced while the answer was on its way; the expiry times of the
  // old one must not be written onto the new one.
  if (session_->snapshot.session_id != answer.session_id) return CoreError::protocol(std::string(kSessionIdMismatch));
  AuthSessionSnapshot& held = session_->snapshot;
  // The tokens and the persistence fields are left as they are, since the answer only updates
  // expiry times, user and device.
  held.access_expires_at = answer.access_expires_at;
  held.refresh_expires_at = answer.refresh_expires_at;
  held.user = answer.user;
  held.device = answer.device;
  return held;
}

boost::asio::awaitable<CoreResult<void>> AuthManager::authorized_no_content(api::ApiRequest request) {
  auto send = [this, &request](std::string token) {
    // Each call works on a copy, so the callable can run again with another token; moving out of
    // the captured request would leave nothing for a second attempt.
    api::ApiRequest attempt = request;
    attempt.access_token = std::move(token);
    return api_client_.send_no_content(std::move(attempt));
  };
  co_return co_await authorized(std::move(send));
}

boost::asio::awaitable<CoreResult<api::ApiBytesResponse>> AuthManager::authorized_bytes(api::ApiRequest request) {
  // The captured reference stays valid because request lives in this coroutine's frame until the
  // co_await below has finished.
  auto send = [this, &request](std::string token) {
    api::ApiRequest attempt = request;
    attempt.access_token = std::move(token);
    return api_client_.send_for_bytes(std::move(attempt));
  };
  co_return co_await authorized(std::move(send));
}

}  // namespace vuru::core::auth
