#pragma once
// DocumentKeyringService: the document keyring of the signed-in account, as this device takes
// part in it. It reaches the session through AuthManager, keeps its keys in the credential store
// (key_storage.hpp), seals and opens envelopes (envelope.hpp) and holds, in memory only, the one
// document-key elevation grant that initialisation, approval and rejection need.
//
// Locks: the device-access lock (an AsyncMutex) is held for the whole of every registration and
// every sync, and for the whole of initialisation, approval, rejection and request creation, so
// that two runs on a fresh device cannot each create a key pair or each file a request; the
// bodies those operations run inside it do not take it again. The grant cache has its own
// short-held mutex, never held across a request. Nothing else is cached: every operation fetches
// the keyring state afresh and reads keys from the store.
//
// The service trusts the server to relay the right device keys: they are not signed by the
// device identity and envelope senders are not authenticated. The fingerprints in the status and
// the summaries let the user compare keys, and an approval can be bound to the fingerprint the
// user saw.
//
// Every operation may be called from any task; errors are values (CoreError).

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/auth/auth_manager.hpp"
#include "core/auth/elevation_grant.hpp"
#include "core/auth_flows/responses.hpp"
#include "core/document_keyring/key_storage.hpp"
#include "core/document_keyring/records.hpp"
#include "core/sync/async_mutex.hpp"
#include "platform/credential_store.hpp"

namespace vuru::core::document_keyring {

inline constexpr std::string_view kKeyringPath = "api/v1/account/document-keyring";
inline constexpr std::string_view kDeviceKeyPath = "api/v1/account/document-keyring/device-key";
inline constexpr std::string_view kEnvelopePath = "api/v1/account/document-keyring/envelope";
inline constexpr std::string_view kAuthorizationRequestsPath = "api/v1/account/document-keyring/authorization-requests";
inline constexpr std::string_view kInitializePath = "api/v1/account/document-keyring/initialize";
inline constexpr std::string_view kElevationSmsPath = "api/v1/account/security/elevations/document-key/sms/challenges";
inline constexpr std::string_view kElevationIssuePath = "api/v1/account/security/elevations/document-key";

inline constexpr std::string_view kElevationScope = "DOCUMENT_KEY_MANAGEMENT";
inline constexpr std::string_view kElevationRequired = "请先完成文档密钥管理短信验证";
inline constexpr std::string_view kWrongScope = "Server 返回了错误的文档密钥授权 Scope";
inline constexpr std::string_view kNoOnlineSession = "文档密钥操作需要在线 Session";
inline constexpr std::string_view kDefaultRejectionReason = "USER_REJECTED";
inline constexpr std::size_t kMaxRejectionReasonBytes = 64;
// The device purge enumerates master-key versions 1..v only up to this version.
inline constexpr std::uint64_t kMaxPurgedKeyringVersion = 10000;
inline constexpr std::string_view kFingerprintChanged = "待授权设备的文档公钥已变化，请重新核对指纹后再授权";

class DocumentKeyringService {
 public:
  DocumentKeyringService(std::shared_ptr<auth::AuthManager> auth, std::shared_ptr<platform::CredentialStore> store);
  DocumentKeyringService(const DocumentKeyringService&) = delete;
  DocumentKeyringService& operator=(const DocumentKeyringService&) = delete;

  auth::AuthManager& auth() const noexcept { return *auth_; }
  KeyStorage storage() const noexcept { return KeyStorage{*store_, auth_->api_origin()}; }
  sync::AsyncMutex& device_access_lock() noexcept { return device_access_; }
  Timestamp now() const;

  // --- Elevation ---
  // Drops the grant (sign-out, logout, purge of this device).
  void clear_cache();
  // The token of a usable grant (a stale one is dropped); Authentication "请先完成文档密钥管理短信验证".
  CoreResult<std::string> elevation_token();
  // After an elevated request: see ElevationGrantCache::settle.
  void settle_elevation(const CoreError* failure);
  SecurityElevationState elevation_state();
  boost::asio::awaitable<CoreResult<auth_flows::SmsChallenge>> create_elevation_sms_challenge();
  // A grant of scope "DOCUMENT_KEY_MANAGEMENT" replaces the held one; any other scope is a Protocol
  // error and keeps it. The answer says `available` as elevation_state() would.
  boost::asio::awaitable<CoreResult<SecurityElevationState>> issue_elevation(Uuid sms_challenge_id, std::string code);
  void install_grant_for_test(auth::ElevationGrant grant) { grants_.replace(std::move(grant)); }

  // --- Key operations (each holds the device-access lock) ---
  // Creates keyring version 1 with a self-envelope unless the keyring exists; then syncs.
  boost::asio::awaitable<CoreResult<DocumentKeyringStatus>> initialize_keyring();
  // Rejects a listed request with a reason code; then syncs.
  boost::asio::awaitable<CoreResult<DocumentKeyringStatus>> reject_authorization(Uuid request_id,
                                                                                 std::optional<std::string> reason_code);
  // Seals the active master key to a listed, unexpired request's key and posts it; then syncs.
  // With `expected_fingerprint`, a listed key of another fingerprint fails before any key is read.
  boost::asio::awaitable<CoreResult<DocumentKeyringStatus>> approve_authorization(
      Uuid request_id, std::optional<std::string> expected_fingerprint);
  // Registers this device's key, then files an authorisation request.
  boost::asio::awaitable<CoreResult<DocumentKeyAuthorizationCreateResponse>> create_authorization_request();
  // Deletes this account's keys of this device from the store, then drops the grant.
  boost::asio::awaitable<CoreResult<void>> purge_local_keys();

 private:
  std::shared_ptr<auth::AuthManager> auth_;
  std::shared_ptr<platform::CredentialStore> store_;
  auth::ElevationGrantCache grants_;
  sync::AsyncMutex device_access_;
};

// The session snapshot; Authentication "文档密钥操作需要在线 Session" without one.
CoreResult<auth::AuthSessionSnapshot> require_online_session(const DocumentKeyringService& service);
boost::asio::awaitable<CoreResult<DocumentKeyringStateResponse>> fetch_state(const DocumentKeyringService& service);
boost::asio::awaitable<CoreResult<DocumentKeyAuthorizationListResponse>> list_authorization_requests(
    const DocumentKeyringService& service);

// Registers this device's document key (created only when the service lists none). Holds the
// device-access lock.
boost::asio::awaitable<CoreResult<DeviceDocumentKeyResponse>> register_device_key(DocumentKeyringService& service);
// Fetches, checks and opens this device's envelope and stores the master key.
boost::asio::awaitable<CoreResult<void>> unlock_device_envelope(const DocumentKeyringService& service,
                                                                const auth::AuthSessionSnapshot& session,
                                                                const DocumentKeyringStateResponse& state);
boost::asio::awaitable<CoreResult<DocumentKeyringStatus>> build_status(const DocumentKeyringService& service,
                                                                       const auth::AuthSessionSnapshot& session,
                                                                       DocumentKeyringStateResponse state);
// Brings this device as far as it goes without the user. Holds the device-access lock.
boost::asio::awaitable<CoreResult<DocumentKeyringStatus>> sync_device_access(DocumentKeyringService& service);

namespace detail {
// The bodies the locked operations run while they hold the device-access lock.
boost::asio::awaitable<CoreResult<DeviceDocumentKeyResponse>> register_device_key_locked(DocumentKeyringService& service);
boost::asio::awaitable<CoreResult<DocumentKeyringStatus>> sync_device_access_locked(DocumentKeyringService& service);
}  // namespace detail

}  // namespace vuru::core::document_keyring
