#pragma once
// Encrypted document packages: every document object kept on disk or handed to the service is a
// compact JSON envelope around an XChaCha20-Poly1305 ciphertext (24-byte nonce, 16-byte tag)
// whose associated data binds it to the account, the project, the object and the sealing key.
//
// Version 2 is sealed with a master key of the account's document keyring (read through
// document_keyring::KeyStorage); version 1 packages, sealed with a per-document key kept only in
// this device's credential store, are read and never written. Key material is wiped before every
// return. All functions are synchronous; they take no lock.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/common/uuid.hpp"
#include "core/document_keyring/key_storage.hpp"
#include "core/error/core_error.hpp"
#include "core/json/json.hpp"
#include "platform/credential_store.hpp"

namespace vuru::core::api_document {

// The first line of the associated data of each package generation. Every writer and reader of
// the system uses these two texts.
inline constexpr std::string_view kPackageAadLabelV2 = "vexlin-vuru/api-document-object-package/v2";
inline constexpr std::string_view kPackageAadLabelV1 = "vexlin-vuru/api-document-legacy-package/v1";

inline constexpr std::string_view kEncryptionAlgorithm = "XCHACHA20_POLY1305_V1";
inline constexpr std::string_view kWorkspaceObjectName = "workspace";
inline constexpr std::string_view kLegacyKeyEntryPrefix = "api-document-key-v1-";
inline constexpr std::size_t kNonceBytes = 24;
// The largest package opened: a 64 MiB plaintext in Base64 with its envelope fits well below.
inline constexpr std::size_t kMaxPackageBytes = 96 * 1024 * 1024;

// "version:<id>", the object name of a version package.
std::string version_object_name(const Uuid& version_id);

struct DocumentEncryptedPackageV2 {
  std::uint32_t package_version = 2;
  std::string encryption_algorithm;
  Uuid keyring_id;
  std::uint64_t keyring_version = 0;
  std::string nonce;
  std::string ciphertext;
  std::string plaintext_sha256;

  static constexpr std::string_view json_name = "DocumentEncryptedPackageV2";
  static constexpr auto json_fields = json::fields(
      json::field("package_version", &DocumentEncryptedPackageV2::package_version),
      json::field("encryption_algorithm", &DocumentEncryptedPackageV2::encryption_algorithm),
      json::field("keyring_id", &DocumentEncryptedPackageV2::keyring_id),
      json::field("keyring_version", &DocumentEncryptedPackageV2::keyring_version),
      json::field("nonce", &DocumentEncryptedPackageV2::nonce),
      json::field("ciphertext", &DocumentEncryptedPackageV2::ciphertext),
      json::field("plaintext_sha256", &DocumentEncryptedPackageV2::plaintext_sha256));
};

struct LegacyDocumentEncryptedPackage {
  std::uint32_t package_version = 1;
  Uuid key_id;
  std::string nonce;
  std::string ciphertext;
  std::string plaintext_sha256;

  static constexpr std::string_view json_name = "LegacyDocumentEncryptedPackage";
  static constexpr auto json_fields = json::fields(
      json::field("package_version", &LegacyDocumentEncryptedPackage::package_version),
      json::field("key_id", &LegacyDocumentEncryptedPackage::key_id),
      json::field("nonce", &LegacyDocumentEncryptedPackage::nonce),
      json::field("ciphertext", &LegacyDocumentEncryptedPackage::ciphertext),
      json::field("plaintext_sha256", &LegacyDocumentEncryptedPackage::plaintext_sha256));
};

// The per-document key record of a legacy package, in the credential store.
struct StoredDocumentKey {
  std::uint32_t version = 0;
  Uuid key_id;
  std::string key;
  bool shared_protocol_ready = false;

  static constexpr std::string_view json_name = "StoredDocumentKey";
  static constexpr auto json_fields = json::fields(
      json::field("version", &StoredDocumentKey::version), json::field("key_id", &StoredDocumentKey::key_id),
      json::field("key", &StoredDocumentKey::key),
      json::field("shared_protocol_ready", &StoredDocumentKey::shared_protocol_ready, json::default_when_missing));
};

struct EncryptedDocumentObject {
  std::string package_bytes;
  std::string plaintext_sha256;
  std::string package_sha256;
  std::uint64_t plaintext_size = 0;
  std::uint64_t package_size = 0;
  Uuid keyring_id;
  std::uint64_t keyring_version = 0;
};

// Which account, project and object a package belongs to.
struct PackageBinding {
  Uuid user_id;
  Uuid project_id;
  std::string object_name;
};

// "api-document-key-v1-<user>-<key>".
std::string legacy_key_entry_name(const Uuid& user_id, const Uuid& key_id);

// Seals with the device's active master key. Without `keys`: "当前文档服务未启用跨设备 Keyring";
// without an active key: DOCUMENT_MASTER_KEY_MISSING.
CoreResult<EncryptedDocumentObject> encrypt_package(const document_keyring::KeyStorage* keys,
                                                    const PackageBinding& binding, std::string_view plaintext);
// Opens a version 2 package with the master key of exactly its keyring id and version.
CoreResult<std::string> decrypt_package_v2(const document_keyring::KeyStorage* keys, const PackageBinding& binding,
                                           std::string_view package_bytes);
// Opens a version 1 package with its per-document key from `store`.
CoreResult<std::string> decrypt_legacy_package(platform::CredentialStore& store, const PackageBinding& binding,
                                               std::string_view package_bytes);
// Opens either generation, chosen by `package_version`.
CoreResult<std::string> decrypt_package(const document_keyring::KeyStorage* keys, platform::CredentialStore& store,
                                        const PackageBinding& binding, std::string_view package_bytes);
// The top-level `package_version` when it is an unsigned integer; a JSON error for a text that
// is not JSON.
CoreResult<std::optional<std::uint64_t>> read_package_version(std::string_view package_bytes);

}  // namespace vuru::core::api_document
