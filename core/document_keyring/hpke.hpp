#pragma once
// HPKE (RFC 9180) base mode, single shot, for the one suite the keyring uses:
// DHKEM(X25519, HKDF-SHA256) (KEM 0x0020), HKDF-SHA256 (KDF 0x0001), ChaCha20-Poly1305 (AEAD
// 0x0003). OpenSSL 3.0 has no HPKE, so the construction is built here from its X25519, HMAC-SHA256
// and ChaCha20-Poly1305 primitives. The keyring always seals one message per context (the nonce is
// the base nonce) with an empty `info`; the `_for_test` seams take a given ephemeral key or `info`
// so that the RFC's published vectors can be run through the same code.
//
// Every function is synchronous, keeps no state and may run on any thread. Secret intermediates
// live in wiping buffers. Failures are plain values of HpkeFailure; the envelope layer turns
// them into its own error codes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/common/result.hpp"
#include "core/document_keyring/secret.hpp"

namespace vuru::core::document_keyring::hpke {

inline constexpr std::size_t kKeyBytes = 32;    // X25519 keys, the shared secret, the AEAD key
inline constexpr std::size_t kNonceBytes = 12;  // ChaCha20-Poly1305 nonce
inline constexpr std::size_t kTagBytes = 16;
// "HPKE" 0x0020 0x0001 0x0003 and "KEM" 0x0020.
inline constexpr std::array<std::uint8_t, 10> kSuiteId = {'H', 'P', 'K', 'E', 0x00, 0x20, 0x00, 0x01, 0x00, 0x03};
inline constexpr std::array<std::uint8_t, 5> kKemSuiteId = {'K', 'E', 'M', 0x00, 0x20};

using PublicKey = std::array<std::uint8_t, kKeyBytes>;

enum class HpkeFailure {
  small_order_point,  // the X25519 result is all zero (the peer key is of small order)
  derivation,         // an HKDF step could not produce its output
  encryption,         // the AEAD refused to seal
  authentication,     // the AEAD tag did not verify
  crypto_library,     // the crypto library failed otherwise
};

// --- Primitives ---
// X25519(scalar, 9): the public key of a private key (clamped by the operation itself).
Result<PublicKey, HpkeFailure> x25519_public(const Secret32& private_key);
// X25519(scalar, peer); small_order_point for an all-zero result.
Result<Secret32, HpkeFailure> x25519(const Secret32& private_key, const PublicKey& peer);
// HKDF-SHA256 (RFC 5869).
Secret32 hkdf_extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm);
Result<SecretBytes, HpkeFailure> hkdf_expand(std::span<const std::uint8_t> prk, std::span<const std::uint8_t> info,
                                             std::size_t length);
// ChaCha20-Poly1305 (RFC 8439): ciphertext followed by the 16-byte tag, and back.
Result<std::vector<std::uint8_t>, HpkeFailure> aead_seal(std::span<const std::uint8_t, kKeyBytes> key,
                                                         std::span<const std::uint8_t, kNonceBytes> nonce,
                                                         std::span<const std::uint8_t> aad,
                                                         std::span<const std::uint8_t> plaintext);
Result<SecretBytes, HpkeFailure> aead_open(std::span<const std::uint8_t, kKeyBytes> key,
                                           std::span<const std::uint8_t, kNonceBytes> nonce,
                                           std::span<const std::uint8_t> aad,
                                           std::span<const std::uint8_t> sealed);

// --- Labelled derivations (RFC 9180 section 4) ---
Secret32 labeled_extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> suite_id,
                         std::string_view label, std::span<const std::uint8_t> ikm);
// The output length goes into the labelled info as two bytes, as the RFC has it.
Result<SecretBytes, HpkeFailure> labeled_expand(std::span<const std::uint8_t> prk, std::span<const std::uint8_t> suite_id,
                                                std::string_view label, std::span<const std::uint8_t> info,
                                                std::size_t length);

// --- KEM and key schedule ---
struct Encapsulation {
  Secret32 shared_secret;
  PublicKey enc;  // the ephemeral public key
};
struct KeySchedule {
  Secret32 key;
  SecretArray<kNonceBytes> base_nonce;
};

// Encap with a fresh ephemeral key from the system's random source.
Result<Encapsulation, HpkeFailure> encap(const PublicKey& recipient);
Result<Encapsulation, HpkeFailure> encap_for_test(const PublicKey& recipient, const Secret32& ephemeral_private);
Result<Secret32, HpkeFailure> decap(const PublicKey& enc, const Secret32& recipient_private);
// mode_base, empty psk and psk_id, empty info.
Result<KeySchedule, HpkeFailure> key_schedule(const Secret32& shared_secret);
Result<KeySchedule, HpkeFailure> key_schedule_for_test(const Secret32& shared_secret, std::span<const std::uint8_t> info);

}  // namespace vuru::core::document_keyring::hpke
