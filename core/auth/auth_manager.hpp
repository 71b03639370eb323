#pragma once
// AuthManager: the one session service of the process. It holds the access and refresh tokens of
// the signed-in user in memory, hands out a current access token (refreshing it shortly before it
// expires or after the service rejected it), restores the session from the stored refresh
// credential, installs the token responses of sign-in flows, and forgets the session on request.
//
// Locks: `refresh_lock` (an asynchronous mutex guarding no data) serialises every operation that
// replaces or removes the session and is held across the refresh request and the credential-store
// calls; the session itself sits behind a reader-writer lock held only to copy or swap the record,
// never across a request or a store call. Order: refresh lock, then session lock. Readers take only
// the session lock and never wait for a refresh in flight.
//
// Every operation may be called from any task on any executor, concurrently. The credential-store
// calls are synchronous and occupy the calling thread while the platform store works.
// Public operations return errors as values; a cancelled awaiting coroutine releases what it holds.

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/api/api_client.hpp"
#include "core/auth/credential_store.hpp"
#include "core/auth/records.hpp"
#include "core/auth/session_rejection.hpp"
#include "core/common/timestamp.hpp"
#include "core/device_identity/device_identity.hpp"
#include "core/error/core_error.hpp"
#include "core/sync/async_mutex.hpp"
#include "platform/credential_store.hpp"

namespace vuru::core::auth {

// The wall clock in UTC; tests pass their own.
using Clock = std::function<Timestamp()>;

inline constexpr std::uint32_t kDeviceProtocolVersion = 2;
// A token with this much time left or less is refreshed before use.
inline constexpr std::int64_t kAccessTokenMarginSeconds = 60;

inline constexpr std::string_view kInstallationMismatch = "服务端返回的设备安装实例与当前设备不一致";
inline constexpr std::string_view kProtocolVersionMismatch = "服务端返回的设备协议版本不一致：期望";
inline constexpr std::string_view kExpiredAccessToken = "服务端返回了已经过期的Access Token";
inline constexpr std::string_view kExpiredRefreshToken = "服务端返回了已经过期的Refresh Token";
inline constexpr std::string_view kPersistenceWarningPrefix = "登录已成功，但安全凭证未能保存；程序退出后需要重新登录：";
inline constexpr std::string_view kSessionIdMismatch = "服务端返回了与本地不一致的Session ID";
inline constexpr std::string_view kActiveSessionStatus = "active";
inline constexpr std::string_view kRotationsEnded = "客户端正在退出，不再刷新登录状态";

// The four checks every token response passes before it is installed, in order: the device's
// installation id, its protocol version (2), then the access and the refresh expiry strictly after
// `now()` (read once for each). Protocol error with the failing check's message.
CoreResult<void> validate_token_response(const TokenResponse& response, const Uuid& installation_id, const Clock& now);

struct AuthManagerOptions {
  api::ApiClientOptions api;
  Clock clock;  // empty: Timestamp::now_utc
};

class AuthManager {
 public:
  // Builds the refresh-credential store of the environment's REST base URL over `facility`, then
  // the REST client (its Http error is the only failure). Nothing is read from the store yet.
  static CoreResult<std::shared_ptr<AuthManager>> create(api::ClientEnvironment environment,
                                                         std::shared_ptr<const device_identity::DeviceIdentity> identity,
                                                         std::shared_ptr<platform::CredentialStore> facility,
                                                         AuthManagerOptions options = {});
  // The same over an already built refresh-credential store.
  static CoreResult<std::shared_ptr<AuthManager>> create_with_store(
      api::ClientEnvironment environment, std::shared_ptr<const device_identity::DeviceIdentity> identity,
      std::shared_ptr<CredentialStore> store, AuthManagerOptions options = {});

  AuthManager(const AuthManager&) = delete;
  AuthManager& operator=(const AuthManager&) = delete;

  const api::ApiClient& api_client() const noexcept { return api_client_; }
  const device_identity::DeviceIdentity& device_identity() const noexcept { return *device_identity_; }
  // The REST base URL text the stored credential must carry, byte for byte.
  const std::string& api_origin() const noexcept { return api_origin_; }
  // The session's wall clock, for services that judge expiries the same way.
  const Clock& clock() const noexcept { return clock_; }

  // A copy of the held snapshot, expired or not; nothing when nobody is signed in.
  std::optional<AuthSessionSnapshot> session_snapshot() const;
  // The held access token when it expires more than 60 seconds from now; otherwise nothing.
  std::optional<std::string> unexpired_access_token() const;

  // A usable access token: the held one, or one obtained by a refresh (from the held refresh token,
  // or from the stored credential when nothing is held). One refresh serves every task queued
  // behind it. Errors of the refresh pass through unchanged.
  boost::asio::awaitable<CoreResult<std::string>> access_token();

  // Empties the session, then deletes the stored credential (even when nothing was held) and
  // returns the deletion's result; memory is cleared whatever the store does.
  boost::asio::awaitable<CoreResult<void>> clear_session();

  // The held session's snapshot without a request; otherwise the session rebuilt from the stored
  // credential; nothing when nothing usable is stored (none, another origin's, or one the service
  // rejected and which is therefore deleted). Other failures are returned; the credential stays.
  boost::asio::awaitable<CoreResult<std::optional<AuthSessionSnapshot>>> restore_session();

  // Validates and installs a token response of a sign-in flow (password login, registration, SMS
  // login); a response that fails validation changes nothing.
  boost::asio::awaitable<CoreResult<AuthSessionSnapshot>> accept_token_response(TokenResponse response);

  // After the service rejected `rejected_token`: refreshes unless the held token already differs
  // from it (another task refreshed meanwhile). The refresh's error is returned unchanged.
  boost::asio::awaitable<CoreResult<void>> refresh_after_rejection(std::string rejected_token);

  // Signs out at the service (POST api/v1/auth/logout with the held token, expired or not, when a
  // session is held), then empties the session and deletes the stored credential whatever the
  // service said. Result: the service's error unless it is a rejection or a transient network
  // failure; otherwise the deletion's result. A credential that could not be deleted is always
  // reported, so success means the refresh credential is gone.
  boost::asio::awaitable<CoreResult<void>> logout();

  // After a save of the refresh credential failed (a full disk, a refusing keyring): saves the held
  // refresh token again. On success the held snapshot shows `credential_persisted` true and no
  // warning; a failed save keeps it unsaved, with the warning of this attempt. The held snapshot
  // after the attempt; nothing when no session is held or its credential is saved already (then
  // nothing is written). Holds the refresh lock, so it never races a rotation.
  boost::asio::awaitable<std::optional<AuthSessionSnapshot>> save_unsaved_credential();

  // For a client that is stopping: waits for a refresh under way to end (its answer installed and
  // its credential saved), then lets no later refresh or restore send a request; they fail with
  // kRotationsEnded (Io, operation_canceled), which is neither a session rejection nor a transient
  // failure, so nobody signs out over it. A rotation dropped half way would leave the store with a
  // token the service has already replaced. Cannot be undone.
  boost::asio::awaitable<void> end_rotations();

  // Takes over the service's confirmation of the held session: status must be "active"
  // (Authentication otherwise), a session must be held (Authentication) with the same session id
  // (Protocol). The held snapshot then takes the answer's expiry times, user and device; tokens,
  // session id and the persistence members stay. Takes only the session's write lock.
  CoreResult<AuthSessionSnapshot> confirm_current_session(const CurrentSessionResponse& answer);

  // The authorised-request scheme: `attempt(token)` returns an awaitable of CoreResult<R>. A
  // current token is fetched, the attempt made; after a session rejection the session is refreshed
  // once (refresh_after_rejection) and the attempt repeated once with the token current then. The
  // first rejection never reaches the caller; every other error does, unchanged.
  template <class Attempt>
  auto authorized(Attempt attempt) -> std::invoke_result_t<Attempt&, std::string>;

  // The general forms over the REST client. The request's access_token is set per attempt.
  template <class T>
  boost::asio::awaitable<CoreResult<T>> authorized_json(api::ApiRequest request);
  template <class T, class B>
  boost::asio::awaitable<CoreResult<T>> authorized_json(api::ApiRequest request, const B& body);
  boost::asio::awaitable<CoreResult<void>> authorized_no_content(api::ApiRequest request);
  boost::asio::awaitable<CoreResult<api::ApiBytesResponse>> authorized_bytes(api::ApiRequest request);

 private:
  struct AuthSession {
    std::string access_token;
    std::string refresh_token;
    AuthSessionSnapshot snapshot;
  };

  AuthManager(api::ApiClient api_client, std::shared_ptr<const device_identity::DeviceIdentity> identity,
              std::shared_ptr<CredentialStore> store, Clock clock);

  // Both run with the refresh lock held by the caller.
  boost::asio::awaitable<CoreResult<AuthSessionSnapshot>> refresh_session();
  AuthSessionSnapshot install_session(TokenResponse response);

  Timestamp now() const { return clock_(); }

  api::ApiClient api_client_;
  std::shared_ptr<const device_identity::DeviceIdentity> device_identity_;
  std::shared_ptr<CredentialStore> credential_store_;
  std::string api_origin_;
  Clock clock_;
  mutable std::shared_mutex session_mutex_;
  std::optional<AuthSession> session_;
  sync::AsyncMutex refresh_lock_;
  bool are_rotations_ended_ = false;  // read and set under refresh_lock_ only
};

template <class Attempt>
auto AuthManager::authorized(Attempt attempt) -> std::invoke_result_t<Attempt&, std::string> {
  auto token = co_await access_token();
  if (!token) co_return std::move(token).error();
  auto first = co_await attempt(*token);
  if (first || !is_session_rejection(first.error())) co_return first;
  // The first rejection is dropped: the caller sees the refresh's error or the second attempt.
  if (auto refreshed = co_await refresh_after_rejection(*token); !refreshed) co_return std::move(refreshed).error();
  auto second_token = co_await access_token();
  if (!second_token) co_return std::move(second_token).error();
  co_return co_await attempt(std::move(second_token).value());
}

template <class T>
boost::asio::awaitable<CoreResult<T>> AuthManager::authorized_json(api::ApiRequest request) {
  auto send = [this, &request](std::string token) {
    api::ApiRequest attempt = request;
    attempt.access_token = std::move(token);
    return api_client_.send_json<T>(std::move(attempt));
  };
  co_return co_await authorized(std::move(send));
}

template <class T, class B>
boost::asio::awaitable<CoreResult<T>> AuthManager::authorized_json(api::ApiRequest request, const B& body) {
  auto text = json::to_text(body);
  if (!text) co_return HttpError{HttpErrorKind::builder, "the request body could not be encoded: " + text.error().text()};
  request.json_body = std::move(text).value();
  co_return co_await authorized_json<T>(std::move(request));
}

}  // namespace vuru::core::auth
