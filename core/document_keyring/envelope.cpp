/*
 * Turns a master key into the three texts of a sealed envelope for one device, and back. Sealing
 * decodes the recipient's public key, packs the ids and versions into a 66-byte binding, and runs
 * encapsulation, key schedule and AEAD from the hpke namespace with that binding as associated
 * data. Opening checks the texts and the binding's digest first, then takes the mirrored steps.
 * Both directions build the binding through the same function, so a change to its layout makes
 * envelopes already sealed unreadable. HPKE failures become keyring errors in one place, and the
 * key helpers share one decoder for 32-byte values.
 */
#include "core/document_keyring/envelope.hpp"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>

#include "core/common/hex.hpp"
#include "core/common/base64.hpp"
#include "core/common/random_unavailable.hpp"
#include "platform/secure_random.hpp"

namespace vuru::core::document_keyring {
namespace {

constexpr std::string_view kDerivationFailed = "HPKE 密钥派生失败";

// Maps an HPKE failure to the error the API reports. The caller supplies the code for a
// small-order point because its meaning depends on the direction: a bad recipient key when
// sealing, a bad encapsulated key when opening.
CoreError from_hpke(hpke::HpkeFailure failure, std::string_view small_order_code, std::string_view small_order_message) {
  switch (failure) {
    case hpke::HpkeFailure::small_order_point:
      return keyring_error(small_order_code, small_order_message);
    case hpke::HpkeFailure::encryption:
      return keyring_error("DOCUMENT_KEY_ENVELOPE_ENCRYPT_FAILED", "文档主密钥信封加密失败");
    case hpke::HpkeFailure::authentication:
      return keyring_error("DOCUMENT_KEY_ENVELOPE_DECRYPT_FAILED", "当前设备无法解封文档主密钥信封");
    // Key derivation and library failures share the generic error after the switch. With no
    // default label, compilers that check enum switches can point out a failure added later.
    case hpke::HpkeFailure::derivation:
    case hpke::HpkeFailure::crypto_library:
      break;
  }
  return keyring_error(kEnvelopeInvalid, kDerivationFailed);
}

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, 32> out{};
  SHA256(bytes.data(), bytes.size(), out.data());
  return out;
}

// Writes the id's bytes at a fixed offset without a bounds check; the offsets in envelope_binding
// leave room for each.
void put_uuid(EnvelopeBinding& out, std::size_t at, const Uuid& id) {
  std::copy(id.bytes().begin(), id.bytes().end(), out.begin() + static_cast<std::ptrdiff_t>(at));
}
// The width written is that of U, so the argument's type is part of the layout: a uint64_t fills
// eight bytes, a uint32_t four. The most significant byte goes first: for a uint64_t of 1 the
// shifts run 56, 48, down to 0 and give seven zero bytes, then 01.
template <class U>
void put_big_endian(EnvelopeBinding& out, std::size_t at, U value) {
  for (std::size_t i = 0; i < sizeof(U); ++i) {
    out[at + i] = static_cast<std::uint8_t>(value >> (8 * (sizeof(U) - 1 - i)));
  }
}

// The small-order points of Curve25519 in their canonical encoding (RFC 7748 and the usual
// rejection lists); with bit 255 cleared, p and p+1 reduce to 0 and 1 and are listed as those.
constexpr std::array<std::array<std::uint8_t, 32>, 5> kSmallOrderPoints = {{
    {0},
    {1},
    {0xe0, 0xeb, 0x7a, 0x7c, 0x3b, 0x41, 0xb8, 0xae, 0x16, 0x56, 0xe3, 0xfa, 0xf1, 0x9f, 0xc4, 0x6a,
     0xda, 0x09, 0x8d, 0xeb, 0x9c, 0x32, 0xb1, 0xfd, 0x86, 0x62, 0x05, 0x16, 0x5f, 0x49, 0xb8, 0x00},
    {0x5f, 0x9c, 0x95, 0xbc, 0xa3, 0x50, 0x8c, 0x24, 0xb1, 0xd0, 0xb1, 0x55, 0x9c, 0x83, 0xef, 0x5b,
     0x04, 0x44, 0x5c, 0xc4, 0x58, 0x1c, 0x8e, 0x86, 0xd8, 0x22, 0x4e, 0xdd, 0xd0, 0x9f, 0x11, 0x57},
    {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
}};
// p+1 and p-1 are also of small order (they reduce to 1 and to p-1 = -1, the point of order 2).
constexpr std::array<std::uint8_t, 32> kPPlusOne = {0xee, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                                    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                                    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f};
constexpr std::array<std::uint8_t, 32> kP = {0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                             0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                             0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f};

// Checks only the text form and the length. A small-order point passes here and is refused later,
// when the X25519 step fails.
CoreResult<hpke::PublicKey> public_key_bytes(std::string_view text, std::string_view code, std::string_view message) {
  auto decoded = decode_key_bytes(text, code, message);
  if (!decoded) return std::move(decoded).error();
  hpke::PublicKey key{};
  std::copy(decoded->span().begin(), decoded->span().end(), key.begin());
  return key;
}

// Shared body of both sealing functions. A null `ephemeral` means a fresh random one; otherwise
// the given key is used and the result is determined by the arguments.
CoreResult<SealedDocumentKeyEnvelope> seal_with(const Secret32& master_key, std::string_view recipient_public_key,
                                                const Uuid& user_id, std::uint64_t keyring_version,
                                                const Uuid& sender_device_id, const Uuid& recipient_device_id,
                                                std::uint32_t recipient_key_version, const Secret32* ephemeral) {
  // The arguments are checked before the encapsulation, so a bad key text, a zero version or a nil
  // id costs no random bytes and no curve work.
  auto recipient = public_key_bytes(recipient_public_key, kPublicKeyInvalid, kPublicKeyInvalidMessage);
  if (!recipient) return std::move(recipient).error();
  auto aad = envelope_binding(user_id, keyring_version, sender_device_id, recipient_device_id, recipient_key_version);
  if (!aad) return std::move(aad).error();
  // The digest travels beside the ciphertext and lets the opener tell a binding mismatch from a
  // failed decryption. The AEAD itself takes the full binding, not this digest.
  const auto aad_digest = sha256(*aad);

  auto encapsulated = ephemeral ? hpke::encap_for_test(*recipient, *ephemeral) : hpke::encap(*recipient);
  if (!encapsulated) return from_hpke(encapsulated.error(), kPublicKeyInvalid, kPublicKeyInvalidMessage);
  auto schedule = hpke::key_schedule(encapsulated->shared_secret);
  // The key schedule does not report a small-order point, so the code and message passed here just
  // repeat the general derivation error.
  if (!schedule) return from_hpke(schedule.error(), kEnvelopeInvalid, kDerivationFailed);
  auto sealed = hpke::aead_seal(schedule->key.span(), schedule->base_nonce.span(), *aad, master_key.span());
  if (!sealed) return from_hpke(sealed.error(), kEnvelopeInvalid, kDerivationFailed);
  // 32 bytes of master key and the 16-byte Poly1305 tag make 48. The opener refuses any other
  // length, so such an envelope must not leave here.
  if (sealed->size() != kSealedMasterKeyBytes) return keyring_error(kEnvelopeInvalid, "HPKE 信封密文长度无效");
  return SealedDocumentKeyEnvelope{base64url_encode(encapsulated->enc), base64url_encode(*sealed), base64url_encode(aad_digest)};
}

}  // namespace

// Wipes the decoded buffer on success and on a wrong length alike, since the text may hold a
// private key or another secret. The length must be checked before the fixed-size span is built: a
// span of 32 over fewer bytes would be undefined behaviour.
CoreResult<Secret32> decode_key_bytes(std::string_view text, std::string_view code, std::string_view message) {
  auto decoded = base64url_decode_either_padding(text);
  if (!decoded || decoded->size() != Secret32::size()) {
    if (decoded) wipe(*decoded);
    return keyring_error(code, message);
  }
  Secret32 out{std::span<const std::uint8_t, 32>(decoded->data(), 32)};
  wipe(*decoded);
  return out;
}

std::string key_fingerprint_sha256(const hpke::PublicKey& key) { return hex_lower(sha256(key)); }

// Hashes the decoded bytes, not the text, so the padded and the unpadded form of one key give the
// same fingerprint, equal to that of the overload taking the key itself.
std::optional<std::string> key_fingerprint_sha256(std::string_view key_text) {
  auto decoded = base64url_decode_either_padding(key_text);
  if (!decoded || decoded->size() != 32) return std::nullopt;
  return hex_lower(sha256(*decoded));
}

bool is_small_order_point(std::span<const std::uint8_t, 32> key) {
  std::array<std::uint8_t, 32> masked{};
  std::copy(key.begin(), key.end(), masked.begin());
  // Byte 31 holds the top bits in little-endian order, so this clears bit 255. A key of 0xed,
  // thirty 0xff and a final 0xff becomes the encoding of p, ending in 0x7f, and matches kP.
  masked[31] &= 0x7F;
  const auto same = [&](const std::array<std::uint8_t, 32>& point) { return masked == point; };
  return std::any_of(kSmallOrderPoints.begin(), kSmallOrderPoints.end(), same) || same(kP) || same(kPPlusOne);
}

namespace {
CoreError random_unavailable() { return keyring_error(kKeyRandomUnavailable, random_unavailable_message<"无法生成文档密钥">); }
}  // namespace

CoreResult<Secret32> generate_master_key() {
  Secret32 key;
  if (!platform::try_fill_random(key.span())) return random_unavailable();
  return key;
}

// The public half is computed from the private one instead of being taken from the caller, so the
// two halves match. Whatever the cause in the library, the failure is reported as an invalid
// private key.
CoreResult<DocumentKeyPair> x25519_key_pair_from_private(const Secret32& private_key) {
  auto public_key = hpke::x25519_public(private_key);
  if (!public_key) return keyring_error("DOCUMENT_KEY_PRIVATE_KEY_INVALID", "本地 X25519 私钥格式无效");
  return DocumentKeyPair{private_key, *public_key};
}

// The random bytes are kept as drawn: X25519 clamps the scalar itself when it is used, so no bits
// need setting here.
CoreResult<DocumentKeyPair> generate_key_pair() {
  Secret32 private_key;
  if (!platform::try_fill_random(private_key.span())) return random_unavailable();
  return x25519_key_pair_from_private(private_key);
}

// Makes a second copy for a caller that must give one away, as open_master_key_envelope consumes
// its key; the pair keeps its own.
Secret32 clone_private_key(const DocumentKeyPair& pair) { return pair.private_key; }

std::string encode_public_key(const DocumentKeyPair& pair) { return base64url_encode(pair.public_key); }

// Layout: tag 0 to 5, user id 6 to 21, keyring version 22 to 29, sender 30 to 45, recipient 46 to
// 61, recipient key version 62 to 65, which fills the 66 bytes exactly. Fixed widths mean that no
// two sets of values share an encoding. Swapping sender and recipient gives a different binding.
CoreResult<EnvelopeBinding> envelope_binding(const Uuid& user_id, std::uint64_t keyring_version,
                                             const Uuid& sender_device_id, const Uuid& recipient_device_id,
                                             std::uint32_t recipient_key_version) {
  // Zero versions and nil ids count as unset and are refused. Sealing and opening both pass
  // through here, so neither accepts them.
  if (keyring_version == 0 || recipient_key_version == 0) return keyring_error(kEnvelopeInvalid, "文档密钥信封版本参数无效");
  if (user_id.is_nil() || sender_device_id.is_nil() || recipient_device_id.is_nil()) {
    return keyring_error(kEnvelopeInvalid, "文档密钥信封 UUID 绑定参数无效");
  }
  EnvelopeBinding out{};
  std::copy(kBindingTag.begin(), kBindingTag.end(), out.begin());
  put_uuid(out, 6, user_id);
  put_big_endian(out, 22, keyring_version);
  put_uuid(out, 30, sender_device_id);
  put_uuid(out, 46, recipient_device_id);
  put_big_endian(out, 62, recipient_key_version);
  return out;
}

CoreResult<SealedDocumentKeyEnvelope> seal_master_key_envelope(const Secret32& master_key, std::string_view recipient_public_key,
                                                               const Uuid& user_id, std::uint64_t keyring_version,
                                                               const Uuid& sender_device_id, const Uuid& recipient_device_id,
                                                               std::uint32_t recipient_key_version) {
  return seal_with(master_key, recipient_public_key, user_id, keyring_version, sender_device_id, recipient_device_id,
                   recipient_key_version, nullptr);
}

// The AEAD key and nonce follow from the ephemeral key and the recipient alone. Two different
// master keys sealed with the same pair of these would share key and nonce, which
// ChaCha20-Poly1305 does not allow, so each use needs its own ephemeral key.
CoreResult<SealedDocumentKeyEnvelope> seal_master_key_envelope_for_test(
    const Secret32& master_key, std::string_view recipient_public_key, const Uuid& user_id, std::uint64_t keyring_version,
    const Uuid& sender_device_id, const Uuid& recipient_device_id, std::uint32_t recipient_key_version,
    const Secret32& ephemeral_private_key) {
  return seal_with(master_key, recipient_public_key, user_id, keyring_version, sender_device_id, recipient_device_id,
                   recipient_key_version, &ephemeral_private_key);
}

CoreResult<Secret32> open_master_key_envelope(Secret32 recipient_private_key, std::string_view encapsulated_key,
                                              std::string_view ciphertext, std::string_view aad_sha256,
                                              const Uuid& user_id, std::uint64_t keyring_version,
                                              const Uuid& sender_device_id, const Uuid& recipient_device_id,
                                              std::uint32_t recipient_key_version) {
  const Secret32 private_key = std::move(recipient_private_key);  // wiped when this returns
  auto enc = public_key_bytes(encapsulated_key, kEnvelopeInvalid, "文档密钥信封封装公钥无效");
  if (!enc) return std::move(enc).error();
  auto sealed = base64url_decode_either_padding(ciphertext);
  // The exact length is required before any key work; 48 bytes leave 32 of plaintext once the tag
  // is taken off.
  if (!sealed || sealed->size() != kSealedMasterKeyBytes) return keyring_error(kEnvelopeInvalid, "文档密钥信封密文无效");
  auto expected_digest = decode_key_bytes(aad_sha256, kEnvelopeInvalid, "文档密钥信封 AAD 摘要无效");
  if (!expected_digest) return std::move(expected_digest).error();
  auto aad = envelope_binding(user_id, keyring_version, sender_device_id, recipient_device_id, recipient_key_version);
  if (!aad) return std::move(aad).error();
  const auto digest = sha256(*aad);
  // Compares in constant time. A mismatch means the caller's ids or versions differ from the
  // sealed ones, and is reported as an invalid envelope, not as a failed decryption.
  if (CRYPTO_memcmp(digest.data(), expected_digest->data(), digest.size()) != 0) {
    return keyring_error(kEnvelopeInvalid, "文档密钥信封业务绑定信息不匹配");
  }

  auto shared = hpke::decap(*enc, private_key);
  if (!shared) return from_hpke(shared.error(), kEnvelopeInvalid, "文档密钥信封封装公钥无效");
  auto schedule = hpke::key_schedule(*shared);
  if (!schedule) return from_hpke(schedule.error(), kEnvelopeInvalid, kDerivationFailed);
  // The associated data is the binding rebuilt from the caller's values. A wrong device key or an
  // altered ciphertext makes the tag fail here and gives the decrypt error.
  auto opened = hpke::aead_open(schedule->key.span(), schedule->base_nonce.span(), *aad, *sealed);
  if (!opened) return from_hpke(opened.error(), kEnvelopeInvalid, kDerivationFailed);
  if (opened->size() != Secret32::size()) return keyring_error(kEnvelopeInvalid, "解封后的文档主密钥长度无效");
  return Secret32{std::span<const std::uint8_t, 32>(opened->data(), 32)};
}

}  // namespace vuru::core::document_keyring
