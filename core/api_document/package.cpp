/*
 * Seals document text into a JSON package and opens packages of two generations, picking the
 * reader by the version number in the package. Both directions rebuild the same associated data
 * from the caller's binding and the key identity, so a package opens only for the account, project
 * and object it was sealed for. Sealing takes the active master key. Opening looks up the key the
 * package names, checks the authentication tag and then compares the plaintext digest. The
 * functions share no state besides the one-time libsodium initialisation.
 */
#include "core/api_document/package.hpp"

#include <sodium.h>

#include <cstdlib>
#include <vector>

#include "core/api_document/errors.hpp"
#include "core/common/random_unavailable.hpp"
#include "core/common/sha256.hpp"
#include "core/document_keyring/envelope.hpp"
#include "core/document_keyring/secret.hpp"
#include "platform/secure_random.hpp"

namespace vuru::core::api_document {
namespace {

using document_keyring::Secret32;
using document_keyring::SecretBytes;

// Half of the lookup key for legacy document keys, next to the entry name. Changing it makes
// entries already stored under it unreachable.
constexpr std::string_view kKeyringServiceName = "com.vexlin.vuru";

// The function-local static runs the initialisation once, on first use. A failure ends the
// process, so no cipher call runs on an uninitialised library.
void ensure_sodium() {
  // sodium_init is idempotent and thread-safe; it fails only without a usable random source.
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();
}

// The text must stay byte-identical between sealing and opening: six lines joined by "\n" with
// none at the end, namely label, user, project, object name, keyring id and version in decimal.
// Any change here makes existing packages fail authentication.
std::string aad_v2(const PackageBinding& b, const Uuid& keyring_id, std::uint64_t keyring_version) {
  return std::string(kPackageAadLabelV2) + "\n" + b.user_id.to_string() + "\n" + b.project_id.to_string() + "\n" +
         b.object_name + "\n" + keyring_id.to_string() + "\n" + std::to_string(keyring_version);
}

// Five lines instead of six: the per-document key id stands last and there is no version number.
std::string aad_v1(const PackageBinding& b, const Uuid& key_id) {
  return std::string(kPackageAadLabelV1) + "\n" + b.user_id.to_string() + "\n" + b.project_id.to_string() + "\n" +
         b.object_name + "\n" + key_id.to_string();
}

// Strictly unpadded URL-safe Base64 ("=", "+" and "/" are refused).
std::optional<std::vector<std::uint8_t>> decode_unpadded_base64url(std::string_view text) {
  // The decoder below accepts padded text too, so padding has to be refused here. A 32-byte key,
  // for example, is 43 characters without padding and 44 with it.
  if (text.find('=') != std::string_view::npos) return std::nullopt;
  return base64url_decode_either_padding(text);
}

// Parses the text into the record type and turns a JSON failure into a CoreError.
template <class Record>
CoreResult<Record> read_record(std::string_view bytes) {
  auto parsed = json::from_text<Record>(bytes);
  if (!parsed) return CoreError{std::move(parsed).error()};
  return std::move(parsed).value();
}

// Runs before any parsing, so an oversized text costs no JSON work. Exactly 96 MiB still passes.
CoreResult<void> check_size(std::string_view package_bytes) {
  if (package_bytes.size() > kMaxPackageBytes) return client_error("文档加密包超过 96 MiB 上限");
  return {};
}

// Opens `ciphertext` (with its tag) under `key`; nothing when authentication fails.
std::optional<std::string> open_aead(std::span<const std::uint8_t> ciphertext, std::span<const std::uint8_t> nonce,
                                     std::string_view aad, const std::uint8_t* key) {
  ensure_sodium();
  // Without this check the subtraction below would wrap around to a huge size. A ciphertext of
  // exactly 16 bytes is only a tag and opens to an empty plaintext.
  if (ciphertext.size() < crypto_aead_xchacha20poly1305_ietf_ABYTES) return std::nullopt;
  std::string plaintext(ciphertext.size() - crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
  unsigned long long length = 0;
  const int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(
      reinterpret_cast<unsigned char*>(plaintext.data()), &length, nullptr, ciphertext.data(), ciphertext.size(),
      reinterpret_cast<const unsigned char*>(aad.data()), aad.size(), nonce.data(), key);
  if (rc != 0) return std::nullopt;
  plaintext.resize(static_cast<std::size_t>(length));
  return plaintext;
}

}  // namespace

std::string version_object_name(const Uuid& version_id) { return "version:" + version_id.to_string(); }

std::string legacy_key_entry_name(const Uuid& user_id, const Uuid& key_id) {
  return std::string(kLegacyKeyEntryPrefix) + user_id.to_string() + "-" + key_id.to_string();
}

// Loads the active key, draws a fresh nonce, seals, then describes the result twice: as the JSON
// package and as the digests and sizes returned beside it.
CoreResult<EncryptedDocumentObject> encrypt_package(const document_keyring::KeyStorage* keys,
                                                    const PackageBinding& binding, std::string_view plaintext) {
  if (keys == nullptr) return client_error("当前文档服务未启用跨设备 Keyring");
  VURU_TRY(active, document_keyring::load_active_master_key(*keys, binding.user_id));
  if (!active) {
    return error_with_code("DOCUMENT_MASTER_KEY_MISSING", "当前设备没有可用的活动文档主密钥，请联网完成设备授权");
  }
  ensure_sodium();
  std::array<std::uint8_t, kNonceBytes> nonce{};
  // Nothing is sealed under a nonce that could repeat.
  if (!platform::try_fill_random(nonce)) return client_error(random_unavailable_message<"无法加密文档对象">);

  // The keyring id and version must be the ones written into the package below, because the reader
  // rebuilds this text from those fields.
  const auto aad = aad_v2(binding, active->keyring_id, active->keyring_version);
  std::vector<std::uint8_t> ciphertext(plaintext.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
  unsigned long long length = 0;
  const int rc = crypto_aead_xchacha20poly1305_ietf_encrypt(
      ciphertext.data(), &length, reinterpret_cast<const unsigned char*>(plaintext.data()), plaintext.size(),
      reinterpret_cast<const unsigned char*>(aad.data()), aad.size(), nullptr, nonce.data(), active->master_key.data());
  // Wiped before the result is checked, so the failing path drops the key as well.
  active->master_key.wipe();
  if (rc != 0) return client_error("文档对象 Keyring 加密失败");
  ciphertext.resize(static_cast<std::size_t>(length));

  DocumentEncryptedPackageV2 package;
  package.encryption_algorithm = std::string(kEncryptionAlgorithm);
  package.keyring_id = active->keyring_id;
  package.keyring_version = active->keyring_version;
  package.nonce = base64url_encode(nonce);
  package.ciphertext = base64url_encode(ciphertext);
  package.plaintext_sha256 = sha256_hex(plaintext);
  auto text = json::to_text(package);
  if (!text) return CoreError{std::move(text).error()};

  EncryptedDocumentObject object;
  // Digest and size cover the finished JSON text, not the ciphertext, and must be taken before the
  // text is moved out below.
  object.package_sha256 = sha256_hex(*text);
  object.package_size = text->size();
  object.package_bytes = std::move(text).value();
  object.plaintext_sha256 = package.plaintext_sha256;
  object.plaintext_size = plaintext.size();
  object.keyring_id = package.keyring_id;
  object.keyring_version = package.keyring_version;
  return object;
}

CoreResult<std::string> decrypt_package_v2(const document_keyring::KeyStorage* keys, const PackageBinding& binding,
                                           std::string_view package_bytes) {
  if (auto r = check_size(package_bytes); !r) return std::move(r).error();
  VURU_TRY(package, read_record<DocumentEncryptedPackageV2>(package_bytes));
  // Keyring version 0 is the field's unset default and is refused along with a foreign version or
  // algorithm.
  if (package.package_version != 2 || package.encryption_algorithm != kEncryptionAlgorithm ||
      package.keyring_version == 0) {
    return client_error("文档 Keyring 加密包协议无效");
  }
  if (keys == nullptr) return client_error("当前文档服务没有 Keyring 解密能力");
  VURU_TRY(key, document_keyring::load_master_key_version_required(*keys, binding.user_id, package.keyring_id,
                                                                   package.keyring_version));
  const auto nonce = decode_unpadded_base64url(package.nonce);
  if (!nonce) return client_error("文档 Keyring 加密包 Nonce 无效");
  // The cipher call receives only a pointer to the nonce, so a shorter one would be read past its
  // end.
  if (nonce->size() != kNonceBytes) return client_error("文档 Keyring 加密包 Nonce 长度无效");
  const auto ciphertext = decode_unpadded_base64url(package.ciphertext);
  if (!ciphertext) return client_error("文档 Keyring 密文编码无效");
  auto plaintext = open_aead(*ciphertext, *nonce, aad_v2(binding, package.keyring_id, package.keyring_version),
                             key.data());
  key.wipe();
  if (!plaintext) return client_error("文档 Keyring 加密包完整性验证失败");
  // The digest field is not part of the associated data, so the tag does not vouch for it and it
  // needs its own comparison.
  if (sha256_hex(*plaintext) != package.plaintext_sha256) return client_error("文档 Keyring 明文摘要不一致");
  return std::move(plaintext).value();
}

// The key id in the package selects the credential entry. The key inside that entry then opens the
// ciphertext.
CoreResult<std::string> decrypt_legacy_package(platform::CredentialStore& store, const PackageBinding& binding,
                                               std::string_view package_bytes) {
  if (auto r = check_size(package_bytes); !r) return std::move(r).error();
  VURU_TRY(package, read_record<LegacyDocumentEncryptedPackage>(package_bytes));
  if (package.package_version != 1) return client_error("旧文档加密包版本无效");

  auto entry = store.read(kKeyringServiceName, legacy_key_entry_name(binding.user_id, package.key_id));
  if (!entry) return CoreError::secure_storage(entry.error().text());
  // A successful read without an entry means this device does not hold the key, which is reported
  // apart from a storage failure.
  if (!*entry) return client_error("当前设备缺少旧文档版本的本地解密密钥");
  auto record = json::from_text<StoredDocumentKey>(**entry);
  // The raw entry contains the encoded key, so it is wiped before the parse result is examined.
  document_keyring::wipe(**entry);
  if (!record) return CoreError{std::move(record).error()};
  if (record->version != 1) {
    document_keyring::wipe(record->key);
    return client_error("文档密钥存储版本不受支持");
  }
  auto decoded = decode_unpadded_base64url(record->key);
  // The decoded bytes are a separate copy, so the text form can go before the decoding is checked.
  document_keyring::wipe(record->key);
  if (!decoded) return client_error("文档密钥编码无效");
  SecretBytes key(std::move(*decoded));
  // The cipher takes the key as a bare pointer too, so its 32 bytes must be assured here.
  if (key.size() != 32) return client_error("文档密钥长度无效");
  // The entry was found by the package's key id, and the id recorded inside it must agree.
  if (record->key_id != package.key_id) return client_error("文档密钥标识与安全存储记录不一致");

  const auto nonce = decode_unpadded_base64url(package.nonce);
  if (!nonce) return client_error("旧文档加密包 Nonce 无效");
  if (nonce->size() != kNonceBytes) return client_error("旧文档加密包 Nonce 长度无效");
  const auto ciphertext = decode_unpadded_base64url(package.ciphertext);
  if (!ciphertext) return client_error("旧文档密文编码无效");
  auto plaintext = open_aead(*ciphertext, *nonce, aad_v1(binding, package.key_id), key.data());
  key.wipe();
  if (!plaintext) return client_error("旧文档加密包完整性验证失败");
  if (sha256_hex(*plaintext) != package.plaintext_sha256) return client_error("旧文档正文摘要与加密包不一致");
  return std::move(plaintext).value();
}

// Text that is JSON but has no usable version gives an empty optional, not an error: a non-object,
// a missing member, a negative number, a fraction or a string.
CoreResult<std::optional<std::uint64_t>> read_package_version(std::string_view package_bytes) {
  if (auto r = check_size(package_bytes); !r) return std::move(r).error();
  auto value = json::parse_value(package_bytes);
  if (!value) return CoreError{std::move(value).error()};
  if (!value->is_object()) return std::optional<std::uint64_t>{};
  const auto* version = value->get_object().if_contains("package_version");
  if (version == nullptr) return std::optional<std::uint64_t>{};
  if (version->is_uint64()) return std::optional<std::uint64_t>{version->get_uint64()};
  // Boost.JSON parses an integer that fits into int64 as int64, so an ordinary 2 arrives here and
  // not in the branch above.
  if (version->is_int64() && version->get_int64() >= 0) {
    return std::optional<std::uint64_t>{static_cast<std::uint64_t>(version->get_int64())};
  }
  return std::optional<std::uint64_t>{};
}

// Reads the version first, then hands over the whole text, which the chosen reader parses and
// checks again. Version 3, for example, is reported as unsupported, while "2" as a string counts
// as missing.
CoreResult<std::string> decrypt_package(const document_keyring::KeyStorage* keys, platform::CredentialStore& store,
                                        const PackageBinding& binding, std::string_view package_bytes) {
  VURU_TRY(version, read_package_version(package_bytes));
  if (!version) return client_error("文档加密包缺少版本字段");
  if (*version == 1) return decrypt_legacy_package(store, binding, package_bytes);
  if (*version == 2) return decrypt_package_v2(keys, binding, package_bytes);
  return client_error("不支持的文档加密包版本");
}

}  // namespace vuru::core::api_document
