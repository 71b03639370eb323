/*
 * Turns a 32-byte seed into an Ed25519 identity, signs messages with it and gives the results as
 * Base64URL text. The seed is the only secret kept: deriving the public key and signing each
 * rebuild a short-lived OpenSSL key from it. Signing requests from the service pass through
 * separate helpers that check the challenge and decode its payload; `sign` itself does neither, so
 * callers must do both first.
 */
#include "core/device_identity/device_identity.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "core/common/base64.hpp"
#include "core/common/openssl_ptr.hpp"

namespace vuru::core::device_identity {
namespace {

using openssl::MdCtx;
using openssl::Pkey;

Pkey private_key(const DeviceIdentity::Seed& seed) {
  return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
}

}  // namespace

SecureStorageEntry secure_storage_entry() { return {std::string(kServiceName), std::string(kEntryName)}; }

CoreResult<DeviceIdentity> DeviceIdentity::from_seed(const Uuid& installation_id, const Seed& seed) {
  Pkey key = private_key(seed);
  if (!key) return CoreError::device_identity("无法从设备私钥生成 Ed25519 密钥");
  DeviceIdentity identity;
  // Goes in as the buffer's capacity and comes back as the number of bytes written, hence the
  // second check against the size.
  std::size_t length = identity.public_key_.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), identity.public_key_.data(), &length) != 1 ||
      length != identity.public_key_.size()) {
    return CoreError::device_identity("无法从设备私钥导出 Ed25519 公钥");
  }
  // Filled in only after the derivation succeeded, so a failed one puts no copy of the seed in the
  // identity.
  identity.installation_id_ = installation_id;
  identity.seed_ = seed;
  return identity;
}

// Moving an array copies its bytes, so the source must be wiped explicitly. It keeps its id and
// public key but no longer its seed, and must not sign afterwards.
DeviceIdentity::DeviceIdentity(DeviceIdentity&& other) noexcept
    : installation_id_(other.installation_id_), seed_(other.seed_), public_key_(other.public_key_) {
  OPENSSL_cleanse(other.seed_.data(), other.seed_.size());
}

DeviceIdentity& DeviceIdentity::operator=(DeviceIdentity&& other) noexcept {
  // Without this guard a self-move would wipe the identity's own seed.
  if (this != &other) {
    installation_id_ = other.installation_id_;
    seed_ = other.seed_;
    public_key_ = other.public_key_;
    OPENSSL_cleanse(other.seed_.data(), other.seed_.size());
  }
  return *this;
}

// OPENSSL_cleanse is used because a compiler may drop a plain memset on an object about to die.
DeviceIdentity::~DeviceIdentity() { OPENSSL_cleanse(seed_.data(), seed_.size()); }

// Key and context are local to each call, so nothing in the identity changes while signing.
CoreResult<DeviceIdentity::Signature> DeviceIdentity::sign(std::span<const std::uint8_t> message) const {
  Pkey key = private_key(seed_);
  MdCtx ctx(EVP_MD_CTX_new());
  if (!key || !ctx) return CoreError::device_identity("设备签名失败：无法准备 Ed25519 密钥");
  Signature signature{};
  std::size_t length = signature.size();
  // Ed25519 signs in one pass and takes no digest of its own.
  if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()) != 1 ||
      length != signature.size()) {
    return CoreError::device_identity("设备签名失败：Ed25519 签名未能完成");
  }
  return signature;
}

std::string installation_id_text(const DeviceIdentity& identity) { return identity.installation_id().to_string(); }

std::string public_key_base64url(const DeviceIdentity& identity) { return base64url_encode(identity.public_key()); }

// Hashes the raw key bytes, not their Base64URL text, which would give a different fingerprint.
std::string public_key_fingerprint(std::span<const std::uint8_t> public_key) {
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
  SHA256(public_key.data(), public_key.size(), digest.data());
  return base64url_encode(digest);
}

CoreResult<std::string> sign_base64url(const DeviceIdentity& identity, std::span<const std::uint8_t> message) {
  auto signature = identity.sign(message);
  if (!signature) return std::move(signature).error();
  return base64url_encode(*signature);
}

// Empty text is valid and gives an empty payload, not an error.
CoreResult<std::vector<std::uint8_t>> decode_signature_payload(std::string_view text) {
  auto bytes = base64url_decode(text);
  if (!bytes) return CoreError::protocol(std::string(kPayloadNotBase64Url));
  return std::move(*bytes);
}

CoreResult<void> check_signature_challenge(std::string_view algorithm, const Timestamp& expires_at,
                                           const Timestamp& now) {
  // Compared byte for byte, so "Ed25519" is refused. An expired challenge with a wrong algorithm
  // reports the algorithm.
  if (algorithm != kSignatureAlgorithm) return CoreError::protocol(std::string(kUnsupportedAlgorithm) + std::string(algorithm));
  if (!(expires_at > now)) return CoreError::authentication(std::string(kChallengeExpired));
  return {};
}

}  // namespace vuru::core::device_identity
