#pragma once
// The document key envelope: the account's 32-byte master key sealed with HPKE (hpke.hpp) to one
// device's X25519 document key, bound by its associated data to the account user, the keyring
// version, the sending and the receiving device and the receiving key version. Also the small
// key helpers the storage and registration share: new master keys, key pairs from private keys,
// the text form of 32-byte values.
//
// Text form: written as unpadded Base64URL; read as unpadded Base64URL first, then as canonically
// padded Base64URL; non-zero trailing bits and any character outside the alphabet are refused.
//
// Every function is synchronous, keeps no state and may run on any thread. Errors are the
// API-document error (code and message).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/base64.hpp"
#include "core/common/uuid.hpp"
#include "core/document_keyring/hpke.hpp"
#include "core/document_keyring/secret.hpp"
#include "core/error/core_error.hpp"

namespace vuru::core::document_keyring {

inline constexpr std::string_view kSuiteAlgorithm = "HPKE_BASE_X25519_HKDF_SHA256_CHACHA20POLY1305";
inline constexpr std::size_t kBindingBytes = 66;
inline constexpr std::size_t kSealedMasterKeyBytes = 48;
inline constexpr std::array<std::uint8_t, 6> kBindingTag = {'V', 'E', 'D', 'K', 'E', '1'};

inline constexpr std::string_view kEnvelopeInvalid = "DOCUMENT_KEY_ENVELOPE_INVALID";
inline constexpr std::string_view kPublicKeyInvalid = "DOCUMENT_KEY_PUBLIC_KEY_INVALID";
inline constexpr std::string_view kPublicKeyInvalidMessage = "设备文档加密公钥格式无效";

// The keyring's own errors: the API-document error with a code and a message.
inline CoreError keyring_error(std::string_view code, std::string_view message) {
  return CoreError::api_document(std::string(code), std::string(message));
}

using EnvelopeBinding = std::array<std::uint8_t, kBindingBytes>;

// A device's X25519 document key pair.
struct DocumentKeyPair {
  Secret32 private_key;
  hpke::PublicKey public_key{};
};

// The three texts of a sealed envelope, as they go on the wire.
struct SealedDocumentKeyEnvelope {
  std::string encapsulated_key;
  std::string ciphertext;
  std::string aad_sha256;
};

// --- Text form ---
// Keys and ciphertexts travel as base64url_encode writes them and are read with
// base64url_decode_either_padding (core/common/base64.hpp).
// Exactly 32 bytes, or the API-document error with `code` and `message`.
CoreResult<Secret32> decode_key_bytes(std::string_view text, std::string_view code, std::string_view message);
// Lower-case hex SHA-256 of the key the text holds; nothing for a text that is not a 32-byte key.
std::optional<std::string> key_fingerprint_sha256(std::string_view key_text);
std::string key_fingerprint_sha256(const hpke::PublicKey& key);
// Whether a 32-byte X25519 public key is of small order (the all-zero point included), compared
// with bit 255 cleared as X25519 itself ignores it.
bool is_small_order_point(std::span<const std::uint8_t, 32> key);

// --- Keys ---
// The failure of a key drawn while the system's random source fails.
inline constexpr std::string_view kKeyRandomUnavailable = "DOCUMENT_KEY_RANDOM_UNAVAILABLE";
// A new master key from the system's random source; kKeyRandomUnavailable when it fails.
CoreResult<Secret32> generate_master_key();
CoreResult<DocumentKeyPair> x25519_key_pair_from_private(const Secret32& private_key);
// A new pair from the system's random source; kKeyRandomUnavailable when it fails.
CoreResult<DocumentKeyPair> generate_key_pair();
Secret32 clone_private_key(const DocumentKeyPair& pair);
std::string encode_public_key(const DocumentKeyPair& pair);

// --- Envelope ---
CoreResult<EnvelopeBinding> envelope_binding(const Uuid& user_id, std::uint64_t keyring_version,
                                             const Uuid& sender_device_id, const Uuid& recipient_device_id,
                                             std::uint32_t recipient_key_version);

CoreResult<SealedDocumentKeyEnvelope> seal_master_key_envelope(const Secret32& master_key, std::string_view recipient_public_key,
                                                               const Uuid& user_id, std::uint64_t keyring_version,
                                                               const Uuid& sender_device_id, const Uuid& recipient_device_id,
                                                               std::uint32_t recipient_key_version);
// The same with a given ephemeral private key instead of a fresh one.
CoreResult<SealedDocumentKeyEnvelope> seal_master_key_envelope_for_test(
    const Secret32& master_key, std::string_view recipient_public_key, const Uuid& user_id, std::uint64_t keyring_version,
    const Uuid& sender_device_id, const Uuid& recipient_device_id, std::uint32_t recipient_key_version,
    const Secret32& ephemeral_private_key);

// Consumes `recipient_private_key` (it is wiped whatever the outcome). Nothing secret is computed
// before the binding the caller's values make has matched `aad_sha256`.
CoreResult<Secret32> open_master_key_envelope(Secret32 recipient_private_key, std::string_view encapsulated_key,
                                              std::string_view ciphertext, std::string_view aad_sha256,
                                              const Uuid& user_id, std::uint64_t keyring_version,
                                              const Uuid& sender_device_id, const Uuid& recipient_device_id,
                                              std::uint32_t recipient_key_version);

}  // namespace vuru::core::document_keyring
