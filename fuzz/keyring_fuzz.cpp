// Document keyring: its text forms and its envelopes. The first byte chooses:
//   1: an envelope as the service returns it, three lines (encapsulated key, ciphertext, AAD
//      digest), opened with this device's key for one binding.
//   2: a master key (32 bytes), an ephemeral key (32 bytes) and the two versions (8 and 4 bytes,
//      big-endian) sealed to this device; it opens to the same master key, and any change to a
//      byte of the ciphertext or the encapsulated key, or another binding, is refused.
// Anything else is Base64URL text, the first byte included (no such text holds a byte 1 or 2).
// What it accepts, in either reading, is the canonical unpadded or padded form of the bytes it
// gives; a 32-byte key reads exactly when its fingerprint exists.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/uuid.hpp"
#include "core/document_keyring/envelope.hpp"
#include "fuzz/fuzz_target.hpp"

namespace keyring = vuru::core::document_keyring;
using vuru::core::Uuid;

namespace {

struct Binding {
  Uuid user = Uuid::parse("5d7c2a10-8f1e-4b3a-9c62-0e4f8a1b2c3d").value();
  Uuid sender = Uuid::parse("6e8d3b21-9a2f-4c4b-8d73-1f5a9b2c3d4e").value();
  Uuid recipient = Uuid::parse("7f9e4c32-ab30-4d5c-9e84-2a6bac3d4e5f").value();
};

keyring::Secret32 secret_from(const std::uint8_t* bytes) {
  return keyring::Secret32{std::span<const std::uint8_t, 32>(bytes, 32)};
}

const keyring::DocumentKeyPair& device_key() {
  static const keyring::DocumentKeyPair pair = [] {
    std::array<std::uint8_t, 32> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0x40 + i);
    return keyring::x25519_key_pair_from_private(secret_from(bytes.data())).value();
  }();
  return pair;
}

std::uint64_t big_endian(const std::uint8_t* bytes, std::size_t count) {
  std::uint64_t out = 0;
  for (std::size_t i = 0; i < count; ++i) out = (out << 8) | bytes[i];
  return out;
}

bool opens(const keyring::SealedDocumentKeyEnvelope& envelope, const Binding& binding, std::uint64_t keyring_version,
           std::uint32_t key_version, keyring::Secret32* out = nullptr) {
  auto opened = keyring::open_master_key_envelope(keyring::clone_private_key(device_key()), envelope.encapsulated_key,
                                                  envelope.ciphertext, envelope.aad_sha256, binding.user, keyring_version,
                                                  binding.sender, binding.recipient, key_version);
  if (opened && out != nullptr) *out = *opened;
  return opened.has_value();
}

// The same Base64URL text with bit `bit` of its decoded byte `at` flipped.
std::string flipped(std::string_view text, std::size_t at, unsigned bit) {
  auto bytes = vuru::core::base64url_decode_either_padding(text).value();
  bytes[at % bytes.size()] ^= static_cast<std::uint8_t>(1u << (bit % 8));
  return vuru::core::base64url_encode(bytes);
}

void text_forms(std::string_view text) {
  if (auto bytes = vuru::core::base64url_decode_either_padding(text)) {
    const std::string unpadded = vuru::core::base64url_encode(*bytes);
    std::string padded = unpadded;
    while (padded.size() % 4 != 0) padded.push_back('=');
    VURU_FUZZ_CHECK(text == unpadded || text == padded);
  }
  auto key = keyring::decode_key_bytes(text, "FUZZ", "fuzz");
  const auto fingerprint = keyring::key_fingerprint_sha256(text);
  VURU_FUZZ_CHECK(key.has_value() == fingerprint.has_value());
}

void open_received(std::string_view text) {
  std::vector<std::string_view> lines;
  while (lines.size() < 2) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) break;
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  lines.push_back(text);
  if (lines.size() != 3) return;
  const keyring::SealedDocumentKeyEnvelope envelope{std::string(lines[0]), std::string(lines[1]), std::string(lines[2])};
  (void)opens(envelope, Binding{}, 1, 1);
}

void seal_and_open(const std::uint8_t* data, std::size_t size) {
  if (size < 32 + 32 + 8 + 4 + 2) return;
  const auto master = secret_from(data);
  const auto ephemeral = secret_from(data + 32);
  const std::uint64_t keyring_version = big_endian(data + 64, 8);
  const auto key_version = static_cast<std::uint32_t>(big_endian(data + 72, 4));
  const std::size_t at = data[76];
  const unsigned bit = data[77];
  const Binding binding;
  auto sealed = keyring::seal_master_key_envelope_for_test(master, keyring::encode_public_key(device_key()), binding.user,
                                                           keyring_version, binding.sender, binding.recipient, key_version,
                                                           ephemeral);
  if (!sealed) return;  // a version 0 binds nothing; a small-order ephemeral key is refused
  keyring::Secret32 opened;
  VURU_FUZZ_CHECK(opens(*sealed, binding, keyring_version, key_version, &opened));
  VURU_FUZZ_CHECK(opened == master);

  auto changed = *sealed;
  changed.ciphertext = flipped(sealed->ciphertext, at, bit);
  VURU_FUZZ_CHECK(!opens(changed, binding, keyring_version, key_version));
  changed = *sealed;
  changed.encapsulated_key = flipped(sealed->encapsulated_key, at, bit);
  VURU_FUZZ_CHECK(!opens(changed, binding, keyring_version, key_version));
  VURU_FUZZ_CHECK(!opens(*sealed, binding, keyring_version, key_version ^ (1u << (bit % 32))));
  Binding other = binding;
  std::swap(other.sender, other.recipient);
  VURU_FUZZ_CHECK(!opens(*sealed, other, keyring_version, key_version));
}

}  // namespace

VURU_FUZZ_TARGET(keyring) {
  if (size == 0) {
    text_forms({});
    return 0;
  }
  switch (data[0]) {
    case 1: open_received(vuru::fuzz::as_text(data + 1, size - 1)); break;
    case 2: seal_and_open(data + 1, size - 1); break;
    default: text_forms(vuru::fuzz::as_text(data, size)); break;
  }
  return 0;
}
