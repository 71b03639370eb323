/*
 * Implements the base mode of HPKE over OpenSSL with X25519, HKDF-SHA256 and ChaCha20-Poly1305. A
 * sender runs encap, key_schedule and aead_seal; a receiver runs decap, the same key_schedule and
 * aead_open. Both reach the same shared secret because each hashes the Diffie-Hellman result with
 * the same two public keys in the same order. Derivations go through labeled_extract and
 * labeled_expand, whose labels keep outputs for different purposes apart. Nothing is kept between
 * calls, and failures return as HpkeFailure values, except in HMAC, where one ends the process.
 */
#include "core/document_keyring/hpke.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <memory>
#include <string>

#include "core/common/openssl_ptr.hpp"
#include "platform/secure_random.hpp"

namespace vuru::core::document_keyring::hpke {
namespace {

// Goes into every labelled input. Changing it, or any label below, changes the derived keys and
// breaks existing ciphertexts.
constexpr std::string_view kVersionLabel = "HPKE-v1";
constexpr std::size_t kHashBytes = 32;
// HKDF numbers its blocks with one byte starting at 1, so it can give at most 255 blocks of 32
// bytes, 8,160 in all.
constexpr std::size_t kMaxExpandBytes = 255 * kHashBytes;

using openssl::CipherCtx;
using openssl::Pkey;
using openssl::PkeyCtx;

// Gives an empty handle when the library refuses the key; callers test it before use.
Pkey private_pkey(const Secret32& key) {
  return Pkey{EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, key.data(), key.size())};
}

// `bytes` must not view `out` itself, since growing the buffer may move it. The old size is read
// first because the new bytes start there.
void append(SecretBytes& out, std::span<const std::uint8_t> bytes) {
  const std::size_t at = out.size();
  out.resize(at + bytes.size());
  std::copy(bytes.begin(), bytes.end(), out.data() + at);
}
// Appends the characters alone, with no terminator or length, as the HPKE labels require.
void append(SecretBytes& out, std::string_view text) {
  append(out, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Has no error to return: anything other than a 32-byte result aborts, so the extract functions
// built on it need no failure path.
Secret32 hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  Secret32 out;
  unsigned int length = 0;
  // HMAC-SHA256 of in-memory buffers cannot fail short of an allocation failure in the library.
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &length) ==
          nullptr ||
      length != kHashBytes) {
    std::abort();
  }
  return out;
}

// kem_context = enc || pkR; eae_prk and shared_secret of DHKEM(X25519, HKDF-SHA256).
Result<Secret32, HpkeFailure> extract_and_expand(const Secret32& dh, const PublicKey& enc, const PublicKey& recipient) {
  // The order is fixed: encapsulated key, then recipient key, 64 bytes together. Putting both into
  // the derivation ties the shared secret to this exchange and not just to the Diffie-Hellman
  // value.
  SecretBytes kem_context;
  append(kem_context, enc);
  append(kem_context, recipient);
  const Secret32 eae_prk = labeled_extract({}, kKemSuiteId, "eae_prk", dh.span());
  auto shared = labeled_expand(eae_prk.span(), kKemSuiteId, "shared_secret", kem_context.span(), kKeyBytes);
  if (!shared) return shared.error();
  return Secret32{std::span<const std::uint8_t, kKeyBytes>(shared->data(), kKeyBytes)};
}

}  // namespace

// `length` goes in as the buffer's capacity and comes back as the bytes written, hence the second
// test.
Result<PublicKey, HpkeFailure> x25519_public(const Secret32& private_key) {
  const Pkey pkey = private_pkey(private_key);
  if (!pkey) return HpkeFailure::crypto_library;
  PublicKey out{};
  std::size_t length = out.size();
  if (EVP_PKEY_get_raw_public_key(pkey.get(), out.data(), &length) != 1 || length != out.size()) {
    return HpkeFailure::crypto_library;
  }
  return out;
}

Result<Secret32, HpkeFailure> x25519(const Secret32& private_key, const PublicKey& peer) {
  const Pkey own = private_pkey(private_key);
  const Pkey other{EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), peer.size())};
  if (!own || !other) return HpkeFailure::crypto_library;
  const PkeyCtx ctx{EVP_PKEY_CTX_new(own.get(), nullptr)};
  // The context is made from the own private key and the peer is added after the init; OpenSSL
  // requires this order.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), other.get()) != 1) {
    return HpkeFailure::crypto_library;
  }
  Secret32 out;
  std::size_t length = out.size();
  // OpenSSL refuses to hand out an all-zero X25519 result (a peer point of small order); the
  // derive step fails then, and that is the only way it fails for well-formed 32-byte keys.
  if (EVP_PKEY_derive(ctx.get(), out.data(), &length) != 1 || length != out.size()) return HpkeFailure::small_order_point;
  const Secret32 zero;
  if (out == zero) return HpkeFailure::small_order_point;
  return out;
}

Secret32 hkdf_extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm) {
  // An empty salt is HashLen zero bytes; HMAC pads a key with zeros, so both give the same PRK.
  return hmac_sha256(salt, ikm);
}

// Each block is the HMAC of the previous block, the info and a counter byte. For 42 bytes, counter
// 1 gives 32 and counter 2 gives the last 10 from the front of its block. A length of 0 gives an
// empty result.
Result<SecretBytes, HpkeFailure> hkdf_expand(std::span<const std::uint8_t> prk, std::span<const std::uint8_t> info,
                                             std::size_t length) {
  // The upper limit also keeps the counter from being reused: at 8,160 bytes the last block has
  // counter 255, and the loop ends before the wrapped value is used.
  if (length > kMaxExpandBytes || prk.size() < kHashBytes) return HpkeFailure::derivation;
  SecretBytes okm;
  Secret32 block;
  // Zero for the first round, so that block 1 is computed without a predecessor; 32 from then on.
  std::size_t previous = 0;
  for (std::uint8_t counter = 1; okm.size() < length; ++counter) {
    SecretBytes input;
    append(input, std::span<const std::uint8_t>(block.data(), previous));
    append(input, info);
    const std::uint8_t c[] = {counter};
    append(input, c);
    block = hmac_sha256(prk, input.span());
    previous = kHashBytes;
    append(okm, std::span<const std::uint8_t>(block.data(), std::min(kHashBytes, length - okm.size())));
  }
  return okm;
}

// Returns the ciphertext followed by the tag in one buffer, the form aead_open expects. A key and
// nonce pair may seal only one message.
Result<std::vector<std::uint8_t>, HpkeFailure> aead_seal(std::span<const std::uint8_t, kKeyBytes> key,
                                                         std::span<const std::uint8_t, kNonceBytes> nonce,
                                                         std::span<const std::uint8_t> aad,
                                                         std::span<const std::uint8_t> plaintext) {
  const CipherCtx ctx{EVP_CIPHER_CTX_new()};
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data()) != 1) {
    return HpkeFailure::encryption;
  }
  int n = 0;
  // A null output pointer tells OpenSSL that the input is associated data: authenticated, not
  // encrypted. It must go in before the plaintext.
  if (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &n, aad.data(), static_cast<int>(aad.size())) != 1) {
    return HpkeFailure::encryption;
  }
  std::vector<std::uint8_t> out(plaintext.size() + kTagBytes);
  int written = 0;
  if (!plaintext.empty() &&
      EVP_EncryptUpdate(ctx.get(), out.data(), &written, plaintext.data(), static_cast<int>(plaintext.size())) != 1) {
    return HpkeFailure::encryption;
  }
  int last = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &last) != 1) return HpkeFailure::encryption;
  written += last;
  // The tag exists only after the final step, so it is fetched last and written straight after the
  // ciphertext.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kTagBytes), out.data() + written) != 1) {
    return HpkeFailure::encryption;
  }
  out.resize(static_cast<std::size_t>(written) + kTagBytes);
  return out;
}

// Reverses aead_seal. The decrypted bytes stay in `out` and reach the caller only once the final
// step has verified the tag over both the associated data and the ciphertext.
Result<SecretBytes, HpkeFailure> aead_open(std::span<const std::uint8_t, kKeyBytes> key,
                                           std::span<const std::uint8_t, kNonceBytes> nonce,
                                           std::span<const std::uint8_t> aad,
                                           std::span<const std::uint8_t> sealed) {
  // Anything shorter than a tag cannot be genuine, and the subtraction below would wrap around.
  if (sealed.size() < kTagBytes) return HpkeFailure::authentication;
  const std::size_t body = sealed.size() - kTagBytes;
  const CipherCtx ctx{EVP_CIPHER_CTX_new()};
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data()) != 1) {
    return HpkeFailure::crypto_library;
  }
  int n = 0;
  if (!aad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &n, aad.data(), static_cast<int>(aad.size())) != 1) {
    return HpkeFailure::crypto_library;
  }
  SecretBytes out(body);
  int written = 0;
  if (body > 0 && EVP_DecryptUpdate(ctx.get(), out.data(), &written, sealed.data(), static_cast<int>(body)) != 1) {
    return HpkeFailure::crypto_library;
  }
  std::array<std::uint8_t, kTagBytes> tag{};
  std::copy(sealed.begin() + static_cast<std::ptrdiff_t>(body), sealed.end(), tag.begin());
  // The expected tag must be set before the final step, which is where it is compared.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kTagBytes), tag.data()) != 1) {
    return HpkeFailure::crypto_library;
  }
  int last = 0;
  // The plaintext is wiped with `out` when the tag does not verify.
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + written, &last) != 1) return HpkeFailure::authentication;
  out.resize(static_cast<std::size_t>(written + last));
  return out;
}

// Hashes version label, suite id, label and key material in that order. The suite id separates the
// KEM's derivations from the key schedule's even where labels or inputs agree.
Secret32 labeled_extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> suite_id,
                         std::string_view label, std::span<const std::uint8_t> ikm) {
  SecretBytes labeled_ikm;
  append(labeled_ikm, kVersionLabel);
  append(labeled_ikm, suite_id);
  append(labeled_ikm, label);
  append(labeled_ikm, ikm);
  return hkdf_extract(salt, labeled_ikm.span());
}

Result<SecretBytes, HpkeFailure> labeled_expand(std::span<const std::uint8_t> prk, std::span<const std::uint8_t> suite_id,
                                                std::string_view label, std::span<const std::uint8_t> info,
                                                std::size_t length) {
  // The length is written as two bytes, so it must fit in 16 bits. hkdf_expand then applies its
  // tighter limit of 8,160.
  if (length > 0xFFFF) return HpkeFailure::derivation;
  SecretBytes labeled_info;
  // Most significant byte first: 32 becomes 00 20. As the length is part of the info, a shorter
  // output is not a prefix of a longer one for the same label.
  const std::uint8_t length_bytes[] = {static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length & 0xFF)};
  append(labeled_info, length_bytes);
  append(labeled_info, kVersionLabel);
  append(labeled_info, suite_id);
  append(labeled_info, label);
  append(labeled_info, info);
  return hkdf_expand(prk, labeled_info.span(), length);
}

// Does the whole encapsulation with a given ephemeral key; encap adds only the random draw. The
// ephemeral public key is returned as well, since the receiver needs it to reach the same secret.
Result<Encapsulation, HpkeFailure> encap_for_test(const PublicKey& recipient, const Secret32& ephemeral_private) {
  auto enc = x25519_public(ephemeral_private);
  if (!enc) return enc.error();
  auto dh = x25519(ephemeral_private, recipient);
  if (!dh) return dh.error();
  auto shared = extract_and_expand(*dh, *enc, recipient);
  if (!shared) return shared.error();
  return Encapsulation{std::move(*shared), *enc};
}

Result<Encapsulation, HpkeFailure> encap(const PublicKey& recipient) {
  Secret32 ephemeral;
  // A failing random source leaves no ephemeral key to seal with.
  if (!platform::try_fill_random(ephemeral.span())) return HpkeFailure::crypto_library;
  return encap_for_test(recipient, ephemeral);
}

// The private key and the encapsulated key give the same Diffie-Hellman value the sender had. The
// receiver's own public key is recomputed because the derivation includes it; an `enc` of small
// order fails before that.
Result<Secret32, HpkeFailure> decap(const PublicKey& enc, const Secret32& recipient_private) {
  auto dh = x25519(recipient_private, enc);
  if (!dh) return dh.error();
  auto own_public = x25519_public(recipient_private);
  if (!own_public) return own_public.error();
  return extract_and_expand(*dh, enc, *own_public);
}

// The context is the mode byte and two 32-byte hashes, 65 bytes. The shared secret enters as the
// salt of the extract for `secret`, and key and nonce are then expanded from that under different
// labels.
Result<KeySchedule, HpkeFailure> key_schedule_for_test(const Secret32& shared_secret, std::span<const std::uint8_t> info) {
  const Secret32 psk_id_hash = labeled_extract({}, kSuiteId, "psk_id_hash", {});
  const Secret32 info_hash = labeled_extract({}, kSuiteId, "info_hash", info);
  SecretBytes context;
  const std::uint8_t mode_base[] = {0x00};
  append(context, mode_base);
  append(context, psk_id_hash.span());
  append(context, info_hash.span());
  // psk is empty in base mode.
  const Secret32 secret = labeled_extract(shared_secret.span(), kSuiteId, "secret", {});
  auto key = labeled_expand(secret.span(), kSuiteId, "key", context.span(), kKeyBytes);
  if (!key) return key.error();
  auto nonce = labeled_expand(secret.span(), kSuiteId, "base_nonce", context.span(), kNonceBytes);
  if (!nonce) return nonce.error();
  return KeySchedule{Secret32{std::span<const std::uint8_t, kKeyBytes>(key->data(), kKeyBytes)},
                     SecretArray<kNonceBytes>{std::span<const std::uint8_t, kNonceBytes>(nonce->data(), kNonceBytes)}};
}

// Uses empty info, so what the message is bound to has to come in through the associated data of
// aead_seal and aead_open. Both sides must use the same info or their keys differ.
Result<KeySchedule, HpkeFailure> key_schedule(const Secret32& shared_secret) {
  return key_schedule_for_test(shared_secret, {});
}

}  // namespace vuru::core::document_keyring::hpke
