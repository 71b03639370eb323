#pragma once
// DeviceLifecycleManager: the device service of the signed-in account. It sends the REST requests
// of device management through the session's authorised-request scheme and holds the one cached
// security-elevation grant that destructive device operations (trust revocation, forced logout,
// purges) need.
//
// The grant lives in memory only, behind a mutex held just to test, copy, count down or replace
// it, never across a request. It is bound to the session it was issued in: once that session is
// gone (logout, local sign-out, another account) the grant is dropped the next time it is looked
// at, so an elevation never outlives the sign-in it was proved in.
//
// Every operation may run from any task, concurrently; errors are values (CoreError).

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/auth/auth_manager.hpp"
#include "core/auth/elevation_grant.hpp"
#include "core/common/random_unavailable.hpp"
#include "core/common/uuid_v7.hpp"
#include "core/devices/records.hpp"
#include "core/error/core_error.hpp"

namespace vuru::core::devices {

inline constexpr std::string_view kDevicesPath = "api/v1/devices";
inline constexpr std::string_view kLifecycleEventsPath = "api/v1/devices/lifecycle-events";
inline constexpr std::string_view kPurgeCurrentPath = "api/v1/devices/current/purge";
inline constexpr std::string_view kPurgePreflightPath = "api/v1/devices/purge-preflight";
inline constexpr std::string_view kBatchPurgePath = "api/v1/devices/batch-purge";
inline constexpr std::string_view kElevationIssuePath = "api/v1/account/security/elevations/device";
inline constexpr std::string_view kElevationSmsPath = "api/v1/account/security/elevations/device/sms/challenges";
inline constexpr std::string_view kSecurityEventsPath = "api/v1/account/security/events";

inline constexpr std::string_view kElevationHeader = auth::kElevationHeader;
inline constexpr std::string_view kDestructiveScope = "DEVICE_DESTRUCTIVE";
// The page knows this failure by its text (its code is the generic authentication one), so
// frontend/src/ipc/device_commands.ts holds the same text; a test compares the two.
inline constexpr std::string_view kElevationRequired = "请先完成设备安全短信验证";
inline constexpr std::string_view kUnsupportedScope = "Server 返回了不支持的设备授权 Scope";

// Limits checked before any request.
inline constexpr std::uint32_t kDefaultIdleDays = 30;
inline constexpr std::uint32_t kMinIdleDays = 7;
inline constexpr std::uint32_t kMaxIdleDays = 3650;
inline constexpr std::size_t kMaxBatchPurgeDevices = 50;
inline constexpr std::size_t kMaxPreflightDevices = 100;
inline constexpr std::size_t kMinIdempotencyKeyChars = 8;
inline constexpr std::size_t kMaxIdempotencyKeyChars = 128;
inline constexpr std::size_t kMaxIdempotencyPrefixChars = 16;
inline constexpr std::uint32_t kDefaultPageSize = 50;
inline constexpr std::uint32_t kMaxPageSize = 100;
inline constexpr std::string_view kIdleDaysOutOfRange = "闲置设备清理天数必须在 7 到 3650 之间";
inline constexpr std::string_view kBatchCountOutOfRange = "批量设备清理数量必须在 1 到 50 之间";
inline constexpr std::string_view kPreflightCountOutOfRange = "设备清理预检数量必须在 1 到 100 之间";
inline constexpr std::string_view kInvalidIdempotencyKey = "批量设备清理幂等键无效";

// The page size of a listing: 50 when not given, 0 taken as 1, above 100 taken as 100.
std::uint32_t page_size(std::optional<std::uint32_t> limit) noexcept;

inline constexpr std::string_view kIdempotencyKeyUnavailable = random_unavailable_message<"无法生成批量设备清理幂等键">;

// The allowed characters of `name` (ASCII letters, digits, "-", ".", ":", "_"; at most 16, else
// "vuru"), ":" and the next UUID of `ids`, so that keys of one generator sort in the order they
// were made. DeviceIdentity kIdempotencyKeyUnavailable (a failure of this client, not of the input)
// when the random source fails.
CoreResult<std::string> new_idempotency_key(std::string_view name, MonotonicUuidV7& ids);

// Trims Unicode white space and checks 8 to 128 allowed characters (InvalidConfig otherwise).
CoreResult<std::string> checked_idempotency_key(std::string_view key);

// The cached grant. Never written to disk, the log or the front end.
using SecurityElevationGrant = auth::ElevationGrant;

class DeviceLifecycleManager {
 public:
  explicit DeviceLifecycleManager(std::shared_ptr<auth::AuthManager> auth, auth::Clock clock = {});

  // --- Reading ---
  boost::asio::awaitable<CoreResult<DeviceListResponse>> list_devices(bool include_revoked);
  boost::asio::awaitable<CoreResult<DeviceLifecycleEventListResponse>> lifecycle_events(
      std::optional<std::string> cursor, std::optional<std::uint32_t> limit);
  boost::asio::awaitable<CoreResult<AccountSecurityEventListResponse>> security_events(std::optional<Uuid> before_id,
                                                                                       std::optional<std::uint32_t> limit);
  boost::asio::awaitable<CoreResult<AccountSecurityEventResponse>> mark_security_event_read(Uuid event_id);
  boost::asio::awaitable<CoreResult<DevicePurgePreflightResponse>> purge_preflight(
      std::optional<std::vector<Uuid>> device_ids, std::uint32_t idle_days);

  // --- Security elevation ---
  // Has the service send the elevation SMS; its challenge answer is passed on as received.
  boost::asio::awaitable<CoreResult<boost::json::value>> create_elevation_sms_challenge();
  // Exchanges the SMS challenge and code for a grant of scope "DEVICE_DESTRUCTIVE", which replaces
  // any held one. Another scope is a Protocol error and keeps the held grant.
  boost::asio::awaitable<CoreResult<SecurityElevationState>> issue_elevation(Uuid sms_challenge_id, std::string code);
  // Drops a grant that is expired, used up or of an ended session, then reports what is held.
  SecurityElevationState security_elevation_state();
  void clear_security_elevation();
  // The token of a usable "DEVICE_DESTRUCTIVE" grant (a void one is dropped on the way), or
  // Authentication "请先完成设备安全短信验证".
  CoreResult<std::string> destructive_elevation_token();
  // After an elevated request: success uses one operation up (the last one drops the grant); one
  // of the four voiding codes drops it; any other failure keeps it.
  void settle_security_elevation(const CoreError* failure);

  // --- Destructive operations (each needs the elevation) ---
  boost::asio::awaitable<CoreResult<DeviceLifecycleActionResponse>> revoke_trust(Uuid device_id);
  boost::asio::awaitable<CoreResult<DeviceLifecycleActionResponse>> force_logout(Uuid device_id);
  boost::asio::awaitable<CoreResult<DevicePurgeResponse>> purge_device(Uuid device_id);
  boost::asio::awaitable<CoreResult<DevicePurgeResponse>> purge_current_device();
  // Checks, in order: 1 to 50 devices, 7 to 3650 idle days, the key; then the elevation.
  boost::asio::awaitable<CoreResult<DeviceBatchPurgeResponse>> batch_purge(std::vector<Uuid> device_ids,
                                                                           std::uint32_t idle_days,
                                                                           std::string idempotency_key);

  // new_idempotency_key over this manager's generator: its keys sort in the order made.
  CoreResult<std::string> new_idempotency_key(std::string_view name) {
    return devices::new_idempotency_key(name, idempotency_ids_);
  }

  // Replaces the grant as issue_elevation would; for tests that need a given expiry.
  void install_grant_for_test(SecurityElevationGrant grant);

 private:
  // Sends `request` with the elevation header through the authorised scheme and settles the grant
  // with the final outcome.
  template <class T>
  boost::asio::awaitable<CoreResult<T>> elevated(api::ApiRequest request);

  std::shared_ptr<auth::AuthManager> auth_;
  // Bound to the session the grant was issued in.
  auth::ElevationGrantCache grants_;
  MonotonicUuidV7 idempotency_ids_;
};

}  // namespace vuru::core::devices
