#pragma once
// The installation's device identity: an installation UUID (version 7 when created) and an Ed25519
// key pair, kept as one JSON record in the credential store and shared read-only for the life of
// the process. The service sees only the installation id, the public key, its fingerprint and
// signatures over bytes it chose.
//
// Stored record (service "com.vexlin.vuru", entry "device-identity-v1"), compact, in this order:
//   {"version":1,"installation_id":"<uuid, lower case>","private_key":"<seed, 43 Base64URL chars>"}
//
// Platform values: the messages below name this platform's secure storage ("Linux安全存储") where
// the Windows client names the Windows one; entry name, record layout and error variants are as the
// Windows client has them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/random_unavailable.hpp"
#include "core/common/timestamp.hpp"
#include "core/common/uuid.hpp"
#include "core/error/core_error.hpp"
#include "platform/credential_store.hpp"

namespace vuru::core::device_identity {

inline constexpr std::string_view kServiceName = "com.vexlin.vuru";
inline constexpr std::string_view kEntryName = "device-identity-v1";
inline constexpr std::uint32_t kStorageVersion = 1;
inline constexpr std::size_t kSeedBytes = 32;
inline constexpr std::size_t kPublicKeyBytes = 32;
inline constexpr std::size_t kSignatureBytes = 64;
inline constexpr std::string_view kSignatureAlgorithm = "ed25519";

inline constexpr std::string_view kDamagedRecord = "Linux安全存储中的设备身份数据已损坏";
inline constexpr std::string_view kUnsupportedVersion = "不支持的设备身份存储版本：";
inline constexpr std::string_view kKeyNotBase64Url = "设备私钥不是有效的Base64URL数据";
inline constexpr std::string_view kKeyLength = "Ed25519设备私钥长度必须为32字节";
inline constexpr std::string_view kPayloadNotBase64Url = "服务端设备签名载荷不是有效Base64URL数据";
inline constexpr std::string_view kUnsupportedAlgorithm = "服务端要求了不支持的签名算法：";
inline constexpr std::string_view kChallengeExpired = "设备签名Challenge已经过期";
inline constexpr std::string_view kRandomUnavailable = random_unavailable_message<"无法生成设备密钥">;

// Where the identity record lives in the credential store.
struct SecureStorageEntry {
  std::string service;
  std::string entry;
};

// "com.vexlin.vuru" / "device-identity-v1".
SecureStorageEntry secure_storage_entry();

// The in-memory identity. Immutable; not copyable (the seed exists once); moving leaves the source
// wiped. The 32 secret bytes are overwritten with zeros when the identity is released.
class DeviceIdentity {
 public:
  using Seed = std::array<std::uint8_t, kSeedBytes>;
  using PublicKey = std::array<std::uint8_t, kPublicKeyBytes>;
  using Signature = std::array<std::uint8_t, kSignatureBytes>;

  // Derives the public key from the seed (RFC 8032). Fails only when the crypto library does.
  static CoreResult<DeviceIdentity> from_seed(const Uuid& installation_id, const Seed& seed);

  DeviceIdentity(const DeviceIdentity&) = delete;
  DeviceIdentity& operator=(const DeviceIdentity&) = delete;
  DeviceIdentity(DeviceIdentity&& other) noexcept;
  DeviceIdentity& operator=(DeviceIdentity&& other) noexcept;
  ~DeviceIdentity();

  const Uuid& installation_id() const noexcept { return installation_id_; }
  const PublicKey& public_key() const noexcept { return public_key_; }

  // Plain Ed25519 (no pre-hash, no context) over exactly `message`; deterministic.
  CoreResult<Signature> sign(std::span<const std::uint8_t> message) const;

 private:
  DeviceIdentity() = default;
  friend CoreResult<void> save_to_secure_storage(platform::CredentialStore&, const SecureStorageEntry&,
                                                 const DeviceIdentity&);

  Uuid installation_id_;
  Seed seed_{};
  PublicKey public_key_{};
};

// Loads the record: an identity, nothing when there is no record, or an error (SecureStorage with
// the store's text; DeviceIdentity for a damaged record, another version, a key that is not
// Base64URL or not 32 bytes). The version is checked before the key. Never changes the record.
CoreResult<std::optional<DeviceIdentity>> load_from_secure_storage(platform::CredentialStore& store,
                                                                   const SecureStorageEntry& entry);

// Writes the record, replacing any earlier one; SecureStorage with the store's text on failure.
CoreResult<void> save_to_secure_storage(platform::CredentialStore& store, const SecureStorageEntry& entry,
                                        const DeviceIdentity& identity);

// Removes the record; an absent record is success.
CoreResult<void> delete_from_secure_storage(platform::CredentialStore& store, const SecureStorageEntry& entry);

// A new identity: a version 7 installation id and a seed from the system's random source
// (getrandom, else /dev/urandom). Fails (DeviceIdentity) only when neither gives bytes.
CoreResult<DeviceIdentity> generate();

// Start-up: loads the record; when there is none, generates an identity and saves it. Any error
// ends start-up; a record that cannot be read is left as it is.
CoreResult<std::shared_ptr<const DeviceIdentity>> load_or_create(platform::CredentialStore& store,
                                                                 const SecureStorageEntry& entry);

// The 36-character lower-case installation id.
std::string installation_id_text(const DeviceIdentity& identity);
// The 43-character Base64URL text of the public key.
std::string public_key_base64url(const DeviceIdentity& identity);
// Base64URL of the SHA-256 digest of exactly the public-key bytes: 43 characters.
std::string public_key_fingerprint(std::span<const std::uint8_t> public_key);
// The 86-character Base64URL signature of the message bytes (the decoded payload, not its text).
CoreResult<std::string> sign_base64url(const DeviceIdentity& identity, std::span<const std::uint8_t> message);
// The bytes of a Base64URL signing payload; Protocol error when it is not Base64URL.
CoreResult<std::vector<std::uint8_t>> decode_signature_payload(std::string_view text);
// The algorithm must be exactly "ed25519" (Protocol otherwise), then the expiry strictly after
// `now` (Authentication otherwise).
CoreResult<void> check_signature_challenge(std::string_view algorithm, const Timestamp& expires_at,
                                           const Timestamp& now = Timestamp::now_utc());

}  // namespace vuru::core::device_identity
