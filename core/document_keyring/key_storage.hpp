#pragma once
// Local document key storage: this device's X25519 document key pair and the account's master
// keys, each a small JSON record in the credential store under service "com.vexlin.vuru". Entry
// names carry a tag of the API origin and the identifiers the record belongs to, and every record
// repeats its binding, which every load checks before a key leaves this file. Nothing is cached:
// every call reads the store afresh. Texts and buffers that held a key are wiped on every path.
//
// All operations are synchronous (the store may block) and take no lock; keeping device key
// creations apart is the caller's part (the keyring's device-access lock).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/auth/records.hpp"
#include "core/common/uuid.hpp"
#include "core/document_keyring/envelope.hpp"
#include "core/document_keyring/records.hpp"
#include "core/error/core_error.hpp"
#include "platform/credential_store.hpp"

namespace vuru::core::document_keyring {

inline constexpr std::string_view kKeyringCredentialService = "com.vexlin.vuru";
inline constexpr std::uint32_t kStorageVersion = 1;
inline constexpr std::uint32_t kDeviceKeyVersion = 1;

inline constexpr std::string_view kPrivateKeyMissing = "DOCUMENT_KEY_PRIVATE_KEY_MISSING";
inline constexpr std::string_view kPrivateKeyMissingMessage = "Server 已登记当前设备文档公钥，但本机对应的 X25519 私钥已经丢失";

// Where the records live and which API origin text they must carry.
struct KeyStorage {
  platform::CredentialStore& store;
  std::string_view api_origin;
};

struct ActiveDocumentMasterKey {
  Secret32 master_key;
  Uuid keyring_id;
  std::uint64_t keyring_version = 0;
};

// The first 12 bytes of SHA-256 of the origin text, lower-case hex (24 characters).
std::string api_origin_tag(std::string_view api_origin);
std::string device_key_credential_name(const KeyStorage& storage, const auth::AuthSessionSnapshot& session);
std::string master_key_credential_name(const KeyStorage& storage, const Uuid& user_id, const Uuid& keyring_id,
                                       std::uint64_t keyring_version);
std::string current_master_key_credential_name(const KeyStorage& storage, const Uuid& user_id);

// The stored pair, nothing when the entry is absent, or an error (a record bound otherwise, a
// private key that is not 32 bytes, a stored public key that is not the derived one).
CoreResult<std::optional<DocumentKeyPair>> load_device_key(const KeyStorage& storage, const auth::AuthSessionSnapshot& session);
// The stored pair; without one, a new pair is made and stored first when `allow_creation`, else
// DOCUMENT_KEY_PRIVATE_KEY_MISSING.
CoreResult<DocumentKeyPair> ensure_device_key(const KeyStorage& storage, const auth::AuthSessionSnapshot& session,
                                              bool allow_creation);

CoreResult<std::optional<Secret32>> load_master_key_version(const KeyStorage& storage, const Uuid& user_id,
                                                            const Uuid& keyring_id, std::uint64_t keyring_version);
CoreResult<Secret32> load_master_key_version_required(const KeyStorage& storage, const Uuid& user_id,
                                                      const Uuid& keyring_id, std::uint64_t keyring_version);
CoreResult<std::optional<ActiveDocumentMasterKey>> load_active_master_key(const KeyStorage& storage, const Uuid& user_id);
// True for an active key that loads; false for no entry and for a stored record that does not load
// as this account's key. The credential store's own error (locked, unreachable...) comes back as
// the error: it says nothing about whether a key is held.
CoreResult<bool> has_active_master_key(const KeyStorage& storage, const Uuid& user_id);
// Writes the version entry, then (only when that succeeded) the current entry.
CoreResult<void> save_master_key(const KeyStorage& storage, const Uuid& user_id, const Uuid& keyring_id,
                                 std::uint64_t keyring_version, const Secret32& master_key);
// A missing entry counts as deleted.
CoreResult<void> delete_credential(const KeyStorage& storage, std::string_view entry_name);

// Accepts an envelope addressed to this device in the one supported form.
CoreResult<void> check_device_envelope(const auth::AuthSessionSnapshot& session, const DocumentKeyEnvelopeResponse& envelope);

}  // namespace vuru::core::document_keyring
