// Loading, saving and deleting the identity record, and the start-up step that creates it.

#include <openssl/crypto.h>

#include <tuple>

#include "core/common/base64.hpp"
#include "core/device_identity/device_identity.hpp"
#include "core/json/json.hpp"

namespace vuru::core::device_identity {
namespace {

// The record as stored. The key text is wiped when the record goes away.
struct StoredDeviceIdentity {
  std::uint32_t version = 0;
  Uuid installation_id;
  std::string private_key;

  // The user-declared copy operations and destructor leave the record without implicit moves, so
  // even a "move" makes a full copy. Each copy then wipes its own key text when it is destroyed.
  StoredDeviceIdentity() = default;
  StoredDeviceIdentity(const StoredDeviceIdentity&) = default;
  StoredDeviceIdentity& operator=(const StoredDeviceIdentity&) = default;
  // OPENSSL_cleanse is used because a compiler may drop a plain memset on an object about to die.
  ~StoredDeviceIdentity() { OPENSSL_cleanse(private_key.data(), private_key.size()); }

  static constexpr std::string_view json_name = "StoredDeviceIdentity";
  static constexpr auto json_fields = json::fields(json::field("version", &StoredDeviceIdentity::version),
                                                   json::field("installation_id", &StoredDeviceIdentity::installation_id),
                                                   json::field("private_key", &StoredDeviceIdentity::private_key));
};

// Wipes a text that held key material.
struct WipedText {
  std::string text;
  ~WipedText() { OPENSSL_cleanse(text.data(), text.size()); }
};

// Keeps failures of the store itself apart from the device_identity errors that a bad record
// gives.
CoreError storage_error(const platform::StoreError& error) { return CoreError::secure_storage(error.text()); }

}  // namespace

// Has three outcomes: an error, an empty optional when the store holds no entry, or the identity.
// load_or_create creates a new identity only for the empty optional, so an unreadable record must
// stay an error.
CoreResult<std::optional<DeviceIdentity>> load_from_secure_storage(platform::CredentialStore& store,
                                                                   const SecureStorageEntry& entry) {
  auto secret = store.read(entry.service, entry.entry);
  if (!secret) return storage_error(secret.error());
  if (!secret->has_value()) return std::optional<DeviceIdentity>{};
  // Takes over the secret before parsing, so each return below wipes this text.
  const WipedText text{std::move(**secret)};

  auto record = json::from_text<StoredDeviceIdentity>(text.text);
  if (!record) return CoreError::device_identity(std::string(kDamagedRecord));
  // Needs an exact match: an older record is refused just like a newer one, and the message ends
  // with the number found.
  if (record->version != kStorageVersion) {
    return CoreError::device_identity(std::string(kUnsupportedVersion) + std::to_string(record->version));
  }
  auto seed_bytes = base64url_decode(record->private_key);
  if (!seed_bytes) return CoreError::device_identity(std::string(kKeyNotBase64Url));
  // Declared after seed_bytes and therefore destroyed before it, while the vector it refers to
  // still exists. It also covers the wrong-length return.
  struct WipedBytes {
    std::vector<std::uint8_t>& bytes;
    ~WipedBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
  } wipe_bytes{*seed_bytes};
  // Must come before the copy, which takes its length from the decoded bytes and would overrun the
  // fixed-size seed if there were more of them.
  if (seed_bytes->size() != kSeedBytes) return CoreError::device_identity(std::string(kKeyLength));

  DeviceIdentity::Seed seed{};
  std::copy(seed_bytes->begin(), seed_bytes->end(), seed.begin());
  auto identity = DeviceIdentity::from_seed(record->installation_id, seed);
  // Wiped before the result is looked at, so success and failure both pass through it.
  OPENSSL_cleanse(seed.data(), seed.size());
  if (!identity) return std::move(identity).error();
  return std::optional<DeviceIdentity>{std::move(identity).value()};
}

CoreResult<void> save_to_secure_storage(platform::CredentialStore& store, const SecureStorageEntry& entry,
                                        const DeviceIdentity& identity) {
  StoredDeviceIdentity record;
  record.version = kStorageVersion;
  record.installation_id = identity.installation_id();
  record.private_key = base64url_encode(identity.seed_);
  // An encoding failure returns before the store is touched, so an entry already there stays as it
  // was.
  auto text = json::to_text(record);
  if (!text) return CoreError(std::move(text).error());
  const WipedText secret{std::move(text).value()};
  auto written = store.write(entry.service, entry.entry, secret.text);
  if (!written) return storage_error(written.error());
  return {};
}

CoreResult<void> delete_from_secure_storage(platform::CredentialStore& store, const SecureStorageEntry& entry) {
  auto removed = store.remove(entry.service, entry.entry);
  if (!removed) return storage_error(removed.error());
  return {};
}

CoreResult<std::shared_ptr<const DeviceIdentity>> load_or_create(platform::CredentialStore& store,
                                                                 const SecureStorageEntry& entry) {
  auto loaded = load_from_secure_storage(store, entry);
  // Stops on a failed read or a damaged record instead of creating: saving a new identity would
  // write over the entry that could not be loaded.
  if (!loaded) return std::move(loaded).error();
  if (loaded->has_value()) return std::make_shared<const DeviceIdentity>(std::move(**loaded));
  auto created = generate();
  if (!created) return std::move(created).error();
  // A failed save releases (and so wipes) the new identity with the error.
  if (auto saved = save_to_secure_storage(store, entry, *created); !saved) return std::move(saved).error();
  // Reached only after the save succeeded, so the caller gets no identity that the store did not
  // accept.
  return std::make_shared<const DeviceIdentity>(std::move(created).value());
}

}  // namespace vuru::core::device_identity
