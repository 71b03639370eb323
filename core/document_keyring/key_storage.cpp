/*
 * Turns key records into credential-store entries and back, so that a key is handed out only after
 * its record matches the session or identifiers asked for. A load builds the entry name, fetches
 * and parses the JSON through read_record, compares the bindings and passes the key text to
 * take_bound_key, which decodes it. A save runs the other way: fill a record, serialise it, wipe
 * the record's key text, write, then wipe the serialised text. Absence travels as an empty
 * optional and is kept apart from errors, because ensure_device_key creates a pair only when
 * nothing is stored.
 */
#include "core/document_keyring/key_storage.hpp"

#include <openssl/sha.h>

#include <array>

#include "core/common/hex.hpp"

namespace vuru::core::document_keyring {
namespace {

// User-facing texts: the first three report a record that belongs to another account, device,
// environment or keyring, the last a master key text that does not decode to a key.
constexpr std::string_view kDeviceBindingInvalid = "本地 X25519 私钥与当前账号、设备或服务环境不匹配";
constexpr std::string_view kVersionBindingInvalid = "本地文档主密钥与当前账号、环境或 Keyring 不匹配";
constexpr std::string_view kActiveBindingInvalid = "活动文档主密钥与当前账号或服务环境不匹配";
constexpr std::string_view kMasterKeyInvalid = "本地文档主密钥格式无效";

// Marks the failure as the store's own, the kind has_active_master_key looks for when it decides
// between an error and a plain false.
CoreError storage_error(const platform::StoreError& error) { return CoreError::secure_storage(error.text()); }

// Reads and parses one record; the fetched text is wiped whether it parsed or not.
template <class Record>
CoreResult<std::optional<Record>> read_record(const KeyStorage& storage, const std::string& entry) {
  auto secret = storage.store.read(kKeyringCredentialService, entry);
  if (!secret) return storage_error(secret.error());
  // An absent entry is a success with an empty optional. Returning an error here would stop
  // ensure_device_key from ever reaching its creation branch.
  if (!*secret) return std::optional<Record>{};
  auto parsed = json::from_text<Record>(**secret);
  // The parsed record owns its own copy of the key text, so this wipe leaves it usable;
  // take_bound_key clears that second copy. It comes before the parse check so that the failing
  // return is covered too.
  wipe(**secret);
  if (!parsed) return CoreError{std::move(parsed).error()};
  return std::optional<Record>{std::move(parsed).value()};
}

// Leaves the text unwiped, since save_master_key writes the same text twice; the wipe belongs to
// the caller.
CoreResult<void> write_text(const KeyStorage& storage, const std::string& entry, const std::string& text) {
  auto written = storage.store.write(kKeyringCredentialService, entry, text);
  if (!written) return storage_error(written.error());
  return {};
}

// The returned text contains the encoded key, so a caller has to wipe it once the writes are done,
// whether they succeeded or not.
template <class Record>
CoreResult<std::string> serialize_record(const Record& record) {
  auto text = json::to_text(record);
  if (!text) return CoreError{std::move(text).error()};
  return std::move(text).value();
}

// The codes and messages of one kind of stored key: bound to another account, device or
// environment, or not a key.
struct StoredKeyErrors {
  std::string_view binding_code;
  std::string_view binding_message;
  std::string_view invalid_code;
  std::string_view invalid_message;
};

// The stored key's bytes when its record's bindings match (`bound`); either way the stored key
// text is wiped before this returns.
CoreResult<Secret32> take_bound_key(std::string& stored_key, bool bound, const StoredKeyErrors& errors) {
  // The binding is judged before the key is decoded, so a foreign record with a malformed key
  // reports the binding code, not the invalid-key code.
  if (!bound) {
    wipe(stored_key);
    return keyring_error(errors.binding_code, errors.binding_message);
  }
  // The decoded key lives in its own Secret32, which is why the text can be wiped on the next line
  // before the outcome is looked at.
  auto key = decode_key_bytes(stored_key, errors.invalid_code, errors.invalid_message);
  wipe(stored_key);
  return key;
}

// Shares both codes with kActiveKeyErrors; only the binding message tells a failed version entry
// from a failed current entry.
constexpr StoredKeyErrors kVersionKeyErrors{"DOCUMENT_MASTER_KEY_BINDING_INVALID", kVersionBindingInvalid,
                                            "DOCUMENT_MASTER_KEY_INVALID", kMasterKeyInvalid};
constexpr StoredKeyErrors kActiveKeyErrors{"DOCUMENT_MASTER_KEY_BINDING_INVALID", kActiveBindingInvalid,
                                           "DOCUMENT_MASTER_KEY_INVALID", kMasterKeyInvalid};
constexpr StoredKeyErrors kDeviceKeyErrors{"DOCUMENT_KEY_DEVICE_BINDING_INVALID", kDeviceBindingInvalid,
                                           "DOCUMENT_KEY_PRIVATE_KEY_INVALID", "本地 X25519 私钥格式无效"};

}  // namespace

std::string api_origin_tag(std::string_view api_origin) {
  std::array<std::uint8_t, 32> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(api_origin.data()), api_origin.size(), digest.data());
  // The name needs only a short tag because the record holds the full origin and the loads compare
  // it. Two origins with the same 12-byte prefix would therefore end in a binding error, not in
  // the wrong key.
  return hex_lower(std::span<const std::uint8_t>(digest.data(), 12));
}

std::string device_key_credential_name(const KeyStorage& storage, const auth::AuthSessionSnapshot& session) {
  return "document-x25519-v1-" + api_origin_tag(storage.api_origin) + "-" + session.user.id.to_string() + "-" +
         session.device.id.to_string() + "-" + session.device.installation_id.to_string();
}

// The version is part of the name, so older master keys stay readable beside newer ones: versions
// 2 and 3 of one keyring differ only in the final "-2" and "-3".
std::string master_key_credential_name(const KeyStorage& storage, const Uuid& user_id, const Uuid& keyring_id,
                                       std::uint64_t keyring_version) {
  return "document-master-v1-" + api_origin_tag(storage.api_origin) + "-" + user_id.to_string() + "-" +
         keyring_id.to_string() + "-" + std::to_string(keyring_version);
}

// Holds neither keyring nor version, so each user has one such entry per origin and a later save
// replaces it.
std::string current_master_key_credential_name(const KeyStorage& storage, const Uuid& user_id) {
  return "document-master-current-v1-" + api_origin_tag(storage.api_origin) + "-" + user_id.to_string();
}

CoreResult<std::optional<DocumentKeyPair>> load_device_key(const KeyStorage& storage, const auth::AuthSessionSnapshot& session) {
  auto record = read_record<StoredDeviceDocumentKey>(storage, device_key_credential_name(storage, session));
  if (!record) return std::move(record).error();
  if (!*record) return std::optional<DocumentKeyPair>{};
  StoredDeviceDocumentKey& stored = **record;
  // Repeats the identifiers already in the entry name and adds the full origin and both format
  // versions, so a record copied under another name is still refused.
  const bool bound = stored.storage_version == kStorageVersion && stored.api_origin == storage.api_origin &&
                     stored.user_id == session.user.id && stored.device_id == session.device.id &&
                     stored.installation_id == session.device.installation_id && stored.key_version == kDeviceKeyVersion;
  auto private_key = take_bound_key(stored.private_key, bound, kDeviceKeyErrors);
  if (!private_key) return std::move(private_key).error();
  // The public half is derived again from the private key; the stored one serves only for the
  // comparison below.
  auto pair = x25519_key_pair_from_private(*private_key);
  if (!pair) return std::move(pair).error();
  // Byte for byte: a padded or otherwise re-encoded public key is not the one derived here.
  if (encode_public_key(*pair) != stored.public_key) {
    return keyring_error("DOCUMENT_KEY_PUBLIC_KEY_MISMATCH", "本地 X25519 私钥与保存的公钥不匹配");
  }
  return std::optional<DocumentKeyPair>{std::move(pair).value()};
}

CoreResult<DocumentKeyPair> ensure_device_key(const KeyStorage& storage, const auth::AuthSessionSnapshot& session,
                                              bool allow_creation) {
  auto loaded = load_device_key(storage, session);
  // A store failure, a foreign record or a damaged key ends here. Going on to creation would
  // overwrite an entry that may still hold the registered key.
  if (!loaded) return std::move(loaded).error();
  if (*loaded) return std::move(**loaded);
  if (!allow_creation) return keyring_error(kPrivateKeyMissing, kPrivateKeyMissingMessage);

  auto pair = generate_key_pair();
  if (!pair) return std::move(pair).error();
  // Filled by position: three neighbouring members are Uuid and the last two are strings, so a
  // changed member order in the struct would compile and store values in the wrong places.
  StoredDeviceDocumentKey record{kStorageVersion,
                                 std::string(storage.api_origin),
                                 session.user.id,
                                 session.device.id,
                                 session.device.installation_id,
                                 kDeviceKeyVersion,
                                 encode_public_key(*pair),
                                 base64url_encode(pair->private_key.span())};
  auto text = serialize_record(record);
  wipe(record.private_key);
  if (!text) return std::move(text).error();
  auto written = write_text(storage, device_key_credential_name(storage, session), *text);
  wipe(*text);
  // The pair is returned only after the write succeeded, so no caller can register a public key
  // whose private half was never stored.
  if (!written) return std::move(written).error();
  return std::move(pair).value();
}

CoreResult<std::optional<Secret32>> load_master_key_version(const KeyStorage& storage, const Uuid& user_id,
                                                            const Uuid& keyring_id, std::uint64_t keyring_version) {
  auto record =
      read_record<StoredDocumentMasterKey>(storage, master_key_credential_name(storage, user_id, keyring_id, keyring_version));
  if (!record) return std::move(record).error();
  if (!*record) return std::optional<Secret32>{};
  StoredDocumentMasterKey& stored = **record;
  const bool bound = stored.storage_version == kStorageVersion && stored.api_origin == storage.api_origin &&
                     stored.user_id == user_id && stored.keyring_id == keyring_id &&
                     stored.keyring_version == keyring_version && stored.algorithm == kSuiteAlgorithm;
  auto key = take_bound_key(stored.master_key, bound, kVersionKeyErrors);
  if (!key) return std::move(key).error();
  return std::optional<Secret32>{std::move(key).value()};
}

CoreResult<Secret32> load_master_key_version_required(const KeyStorage& storage, const Uuid& user_id,
                                                      const Uuid& keyring_id, std::uint64_t keyring_version) {
  auto loaded = load_master_key_version(storage, user_id, keyring_id, keyring_version);
  if (!loaded) return std::move(loaded).error();
  // Turns absence into an error that names the version: a missing version 3 reads "当前设备缺少文档
  // Keyring 3 的解密密钥".
  if (!*loaded) {
    return keyring_error("DOCUMENT_MASTER_KEY_VERSION_MISSING",
                         "当前设备缺少文档 Keyring " + std::to_string(keyring_version) + " 的解密密钥");
  }
  return std::move(**loaded);
}

CoreResult<std::optional<ActiveDocumentMasterKey>> load_active_master_key(const KeyStorage& storage, const Uuid& user_id) {
  auto record = read_record<StoredDocumentMasterKey>(storage, current_master_key_credential_name(storage, user_id));
  if (!record) return std::move(record).error();
  if (!*record) return std::optional<ActiveDocumentMasterKey>{};
  StoredDocumentMasterKey& stored = **record;
  // The caller does not know the active keyring or version, so neither can be compared; the
  // version must only be non-zero, and both are returned with the key.
  const bool bound = stored.storage_version == kStorageVersion && stored.api_origin == storage.api_origin &&
                     stored.user_id == user_id && stored.keyring_version != 0 && stored.algorithm == kSuiteAlgorithm;
  auto key = take_bound_key(stored.master_key, bound, kActiveKeyErrors);
  if (!key) return std::move(key).error();
  return std::optional<ActiveDocumentMasterKey>{ActiveDocumentMasterKey{std::move(key).value(), stored.keyring_id, stored.keyring_version}};
}

CoreResult<bool> has_active_master_key(const KeyStorage& storage, const Uuid& user_id) {
  // Performs a full load instead of testing for presence, so an entry bound to another origin does
  // not count as a held key.
  auto loaded = load_active_master_key(storage, user_id);
  if (loaded) return loaded->has_value();
  if (loaded.error().kind() == CoreError::Kind::SecureStorage) return std::move(loaded).error();
  return false;
}

CoreResult<void> save_master_key(const KeyStorage& storage, const Uuid& user_id, const Uuid& keyring_id,
                                 std::uint64_t keyring_version, const Secret32& master_key) {
  StoredDocumentMasterKey record{kStorageVersion, std::string(storage.api_origin), user_id, keyring_id, keyring_version,
                                 std::string(kSuiteAlgorithm), base64url_encode(master_key.span())};
  auto text = serialize_record(record);
  wipe(record.master_key);
  if (!text) return std::move(text).error();
  // The version entry goes first so that the current entry never points to a version whose own
  // entry failed to be written.
  auto version_written = write_text(storage, master_key_credential_name(storage, user_id, keyring_id, keyring_version), *text);
  if (!version_written) {
    wipe(*text);
    return version_written;
  }
  auto current_written = write_text(storage, current_master_key_credential_name(storage, user_id), *text);
  wipe(*text);
  return current_written;
}

CoreResult<void> delete_credential(const KeyStorage& storage, std::string_view entry_name) {
  auto removed = storage.store.remove(kKeyringCredentialService, entry_name);
  if (!removed) return storage_error(removed.error());
  return {};
}

// Compares addressing and protocol numbers only; the encapsulated key, ciphertext and hash are not
// examined. A zero version fails just like a foreign device id, with the same code.
CoreResult<void> check_device_envelope(const auth::AuthSessionSnapshot& session, const DocumentKeyEnvelopeResponse& envelope) {
  const bool addressed = envelope.recipient_device_id == session.device.id && envelope.recipient_key_version != 0 &&
                         envelope.keyring_version != 0 && envelope.algorithm == kSuiteAlgorithm &&
                         envelope.envelope_version == 1;
  if (!addressed) return keyring_error(kEnvelopeInvalid, "当前设备信封身份或协议版本无效");
  return {};
}

}  // namespace vuru::core::document_keyring
