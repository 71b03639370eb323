// The HPKE construction and the envelope: the published vectors of RFC 7748, 5869, 8439 and 9180
// (A.2.1, run through the seams that take a given ephemeral key and info), a golden self-envelope
// whose texts were computed independently, and the envelope's refusals.

#include "core/document_keyring/envelope.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <string>
#include <vector>

#include "core/common/hex.hpp"
#include "core/document_keyring/hpke.hpp"

namespace vuru::core::document_keyring {
namespace {

// These tests pin the key envelope at three depths: the HPKE primitives against published vectors,
// one fixed envelope against golden texts, and randomly keyed envelopes through the ordinary
// sealing call. The helpers turn hex constants into key objects and results back into hex, so that
// a mismatch prints readable text. Sealing and opening receive the same bound values, namely user,
// sender device, recipient device and two version numbers, and the refusal tests alter one input
// at a time to see which check answers. The wording of a refusal therefore tells how far opening
// got before it stopped.
std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  // Two digits make one byte, so "4f64" gives 0x4f and 0x64. The bound i + 1 drops an unpaired
  // last digit, and std::stoul throws when a pair does not begin with a hex digit.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}
std::string to_hex(std::span<const std::uint8_t> bytes) { return core::hex_lower(bytes); }
// The text must hold at least 64 hex digits, because the span claims 32 bytes whatever the
// vector's real length is.
Secret32 secret_of(std::string_view hex) {
  const auto bytes = from_hex(hex);
  return Secret32{std::span<const std::uint8_t, 32>(bytes.data(), 32)};
}
// Copies as many bytes as the text holds without a bounds check, so the text must not be longer
// than the key. A shorter one would leave zeros at the end.
hpke::PublicKey public_of(std::string_view hex) {
  const auto bytes = from_hex(hex);
  hpke::PublicKey key{};
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

// RFC 9180 A.2.1: DHKEM(X25519, HKDF-SHA256), HKDF-SHA256, ChaCha20-Poly1305, base mode.
constexpr std::string_view kSkE = "f4ec9b33b792c372c1d2c2063507b684ef925b8c75a42dbcbf57d63ccd381600";
// The public half of kSkE. Encapsulating with that fixed ephemeral key must give exactly these
// bytes as enc.
constexpr std::string_view kPkE = "1afa08d3dec047a643885163f1180476fa7ddb54c6a8029ea33f95796bf2ac4a";
constexpr std::string_view kSkR = "8057991eef8f1f1af18f4a9491d16a1ce333f695d4db8e38da75975c4478e0fb";
constexpr std::string_view kPkR = "4310ee97d88cc1f088a5576c77ab0cf5c3ac797f3d95139c6c84b5429c59662a";

// Follows both sides of one exchange. The sender combines the ephemeral private key with the
// recipient's public key, the recipient combines the matching halves, and both must reach the same
// secret before the key schedule is tried on it.
TEST(Hpke, Rfc9180A21ThroughTheSeams) {
  auto encapsulated = hpke::encap_for_test(public_of(kPkR), secret_of(kSkE));
  ASSERT_TRUE(encapsulated);
  EXPECT_EQ(to_hex(encapsulated->enc), kPkE);
  EXPECT_EQ(to_hex(encapsulated->shared_secret.span()), "0bb6202e9deea7bd6d04b1f90d84b28bfff86969887a6487502c23681ad6ccda");
  auto decapsulated = hpke::decap(public_of(kPkE), secret_of(kSkR));
  ASSERT_TRUE(decapsulated);
  EXPECT_TRUE(*decapsulated == encapsulated->shared_secret);

  const auto info = from_hex("4f6465206f6e2061204772656369616e2055726e");
  auto schedule = hpke::key_schedule_for_test(encapsulated->shared_secret, info);
  ASSERT_TRUE(schedule);
  EXPECT_EQ(to_hex(schedule->key.span()), "ad2744de8e17f4ebba575b3f5f5a8fa1f69c2a07f6e7500bc60ca6e3e3ec1c91");
  EXPECT_EQ(to_hex(schedule->base_nonce.span()), "5c4d98150661b848853b547f");
  const auto pt = from_hex("4265617574792069732074727574682c20747275746820626561757479");
  const auto aad = from_hex("436f756e742d30");
  // The base nonce is used unchanged because this is the first message: HPKE XORs the sequence
  // number into it, and that number is 0 here. The 29 bytes of plaintext become 45, the last 16
  // being the Poly1305 tag.
  auto sealed = hpke::aead_seal(schedule->key.span(), schedule->base_nonce.span(), aad, pt);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(to_hex(*sealed),
            "1c5250d8034ec2b784ba2cfd69dbdb8af406cfe3ff938e131f0def8c8b60b4db21993c62ce81883d2dd1b51a28");
}

// Checks each primitive alone, so that a failure in the combined test above can be traced to key
// agreement, key derivation or the AEAD.
TEST(Hpke, Rfc7748And5869And8439Vectors) {
  auto alice = hpke::x25519_public(secret_of("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb"));
  ASSERT_TRUE(alice);
  EXPECT_EQ(to_hex(*alice), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  auto shared = hpke::x25519(secret_of("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb"),
                             public_of("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"));
  ASSERT_TRUE(shared);
  EXPECT_EQ(to_hex(shared->span()), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");

  // The salt comes first and the input key material second. Swapping the two would still compile
  // and give a different key.
  const auto prk = hpke::hkdf_extract(from_hex("000102030405060708090a0b0c"), std::vector<std::uint8_t>(22, 0x0b));
  EXPECT_EQ(to_hex(prk.span()), "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5");
  // 42 bytes are more than one SHA-256 output of 32, so the expansion needs a second round and
  // keeps just 10 bytes of it.
  auto okm = hpke::hkdf_expand(prk.span(), from_hex("f0f1f2f3f4f5f6f7f8f9"), 42);
  ASSERT_TRUE(okm);
  EXPECT_EQ(to_hex(okm->span()), "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");

  std::vector<std::uint8_t> key(32);
  // The key is the run 0x80, 0x81 and so on up to 0x9f.
  for (std::size_t i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(0x80 + i);
  const auto nonce = from_hex("070000004041424344454647");
  const std::string text = "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be it.";
  const std::vector<std::uint8_t> pt(text.begin(), text.end());
  auto sealed = hpke::aead_seal(std::span<const std::uint8_t, 32>(key.data(), 32), std::span<const std::uint8_t, 12>(nonce.data(), 12),
                                from_hex("50515253c0c1c2c3c4c5c6c7"), pt);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(to_hex(*sealed),
            "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0a9e060b2"
            "905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576d26586cec64"
            "b61161ae10b594f09e26a7e902ecbd0600691");
}

// The parse results are dereferenced unchecked while the program initialises its constants, so
// these texts must stay valid UUIDs.
const Uuid kUser = *Uuid::parse("11111111-2222-4333-8444-555555555555");
const Uuid kDevice = *Uuid::parse("66666666-7777-4888-9999-aaaaaaaaaaaa");
const Uuid kOther = *Uuid::parse("66666666-7777-4888-9999-bbbbbbbbbbbb");

// A master key of the bytes 0 to 31. The golden ciphertext below depends on this exact content.
Secret32 counting_key() {
  std::array<std::uint8_t, 32> bytes{};
  for (std::size_t i = 0; i < 32; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return Secret32{bytes};
}

// With the ephemeral key fixed, sealing has no random input left and its texts can be compared
// literally. Sender and recipient are the same device here.
TEST(Envelope, GoldenSelfEnvelopeWithAFixedEphemeralKey) {
  const std::string recipient = base64url_encode(public_of(kPkR));
  EXPECT_EQ(recipient, "QxDul9iMwfCIpVdsd6sM9cOseX89lROcbIS1QpxZZio");
  auto sealed = seal_master_key_envelope_for_test(counting_key(), recipient, kUser, 1, kDevice, kDevice, 1, secret_of(kSkE));
  // The streamed part is evaluated only when the assertion fails, so error() is not called on a
  // successful result.
  ASSERT_TRUE(sealed) << sealed.error().display();
  // This is kPkE in base64url: its first three bytes 1a fa 08 become "GvoI".
  EXPECT_EQ(sealed->encapsulated_key, "GvoI097AR6ZDiFFj8RgEdvp921TGqAKeoz-VeWvyrEo");
  EXPECT_EQ(sealed->ciphertext, "71JU6mMUuXxBluJmceP06tcRE3h5Z70VfnNsdg0UfMEFmCVEo_0-dKWt8TmGhslD");
  EXPECT_EQ(sealed->aad_sha256, "hH0nOjHNyeajfYT91C8dBYkL8PWbYbs0jUrklOsfQyw");

  // Opening needs the recipient's private key and the same bound values in the same order as
  // sealing. They are passed in by the caller and not taken from the envelope.
  auto opened = open_master_key_envelope(secret_of(kSkR), sealed->encapsulated_key, sealed->ciphertext, sealed->aad_sha256,
                                         kUser, 1, kDevice, kDevice, 1);
  ASSERT_TRUE(opened) << opened.error().display();
  EXPECT_TRUE(*opened == counting_key());
}

// Joins code and message of an API document error, so that one comparison checks both. Any other
// kind of error falls back to its display text, which then shows up in the failure output.
std::string message_of(const CoreError& error) {
  const auto* e = error.get_if<errors::ApiDocument>();
  return e ? e->code + " " + e->message : error.display();
}

TEST(Envelope, RoundTripsAndRefusesWhatWasChanged) {
  auto pair = generate_key_pair();
  ASSERT_TRUE(pair);
  const std::string recipient = encode_public_key(*pair);
  auto first = seal_master_key_envelope(counting_key(), recipient, kUser, 3, kOther, kDevice, 2);
  // Same key, recipient and binding as the first call, so any difference between the two results
  // comes from the sealing itself.
  auto second = seal_master_key_envelope(counting_key(), recipient, kUser, 3, kOther, kDevice, 2);
  ASSERT_TRUE(first && second);
  // Each seal draws a fresh ephemeral key, so equal inputs must not give equal encapsulated keys.
  EXPECT_NE(first->encapsulated_key, second->encapsulated_key);
  // 32 bytes are 256 bits, which take 43 base64url characters without padding. The 64 characters
  // of the ciphertext are 48 bytes: the 32-byte master key and a 16-byte tag.
  EXPECT_EQ(first->encapsulated_key.size(), 43u);
  EXPECT_EQ(first->ciphertext.size(), 64u);
  EXPECT_EQ(first->aad_sha256.size(), 43u);

  // Holds the user, the first version number and the recipient device at the values used for
  // sealing. Only the private key, the key version and the sender vary between the checks below.
  const auto open = [&](const SealedDocumentKeyEnvelope& e, const Secret32& key, std::uint32_t key_version,
                        const Uuid& sender) {
    return open_master_key_envelope(key, e.encapsulated_key, e.ciphertext, e.aad_sha256, kUser, 3, sender, kDevice, key_version);
  };
  auto opened = open(*second, pair->private_key, 2, kOther);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(*opened == counting_key());

  // A changed binding fails the digest comparison before any key agreement.
  EXPECT_EQ(message_of(open(*first, pair->private_key, 1, kOther).error()),
            "DOCUMENT_KEY_ENVELOPE_INVALID 文档密钥信封业务绑定信息不匹配");
  // Here the key version is right and the sender is wrong, which must be refused in the same way
  // as a wrong version.
  EXPECT_EQ(message_of(open(*first, pair->private_key, 2, kDevice).error()),
            "DOCUMENT_KEY_ENVELOPE_INVALID 文档密钥信封业务绑定信息不匹配");
  // The digest rewritten to match the changed values: the tag check refuses it.
  auto rebound = *first;
  // Key version 1 replaces the sealed 2, and opening is asked for 1 as well. The digest comparison
  // then passes, while the ciphertext is still bound to 2.
  auto changed = envelope_binding(kUser, 3, kOther, kDevice, 1);
  ASSERT_TRUE(changed);
  std::array<std::uint8_t, 32> digest{};
  // Rebuilds the digest as the envelope carries it, the SHA-256 of the binding bytes in base64url.
  // With any other construction the refusal below would be the mismatch error.
  SHA256(changed->data(), changed->size(), digest.data());
  rebound.aad_sha256 = base64url_encode(digest);
  EXPECT_EQ(message_of(open(rebound, pair->private_key, 1, kOther).error()),
            "DOCUMENT_KEY_ENVELOPE_DECRYPT_FAILED 当前设备无法解封文档主密钥信封");
  // Another device's key.
  auto stranger = generate_key_pair();
  ASSERT_TRUE(stranger);
  // The binding is unchanged and passes. The wrong private key leads to another shared secret, so
  // the failure appears at the tag.
  EXPECT_EQ(message_of(open(*first, stranger->private_key, 2, kOther).error()),
            "DOCUMENT_KEY_ENVELOPE_DECRYPT_FAILED 当前设备无法解封文档主密钥信封");
  // One flipped bit of the ciphertext.
  auto tampered = *first;
  auto bytes = *base64url_decode_either_padding(tampered.ciphertext);
  // The length stays at 48 bytes, so the text still passes as well formed and only decryption can
  // notice the change.
  bytes[5] ^= 0x01;
  tampered.ciphertext = base64url_encode(bytes);
  EXPECT_EQ(message_of(open(tampered, pair->private_key, 2, kOther).error()),
            "DOCUMENT_KEY_ENVELOPE_DECRYPT_FAILED 当前设备无法解封文档主密钥信封");
  // 47 bytes cannot be a 32-byte key with its tag. The flipped bit is still present, yet the
  // answer is now the format error, which shows that the length is checked before decryption.
  bytes.pop_back();
  tampered.ciphertext = base64url_encode(bytes);
  EXPECT_EQ(message_of(open(tampered, pair->private_key, 2, kOther).error()), "DOCUMENT_KEY_ENVELOPE_INVALID 文档密钥信封密文无效");
}

// A small-order point makes the X25519 result independent of the private key's secret part; the
// all-zero point gives an all-zero result. Such keys must be refused on both sides, as a recipient
// key when sealing and as an encapsulated key when opening.
TEST(Envelope, SmallOrderKeysAndBindingParametersAreRefused) {
  const std::string zero = base64url_encode(std::vector<std::uint8_t>(32, 0));
  EXPECT_EQ(message_of(seal_master_key_envelope(counting_key(), zero, kUser, 1, kDevice, kDevice, 1).error()),
            "DOCUMENT_KEY_PUBLIC_KEY_INVALID 设备文档加密公钥格式无效");
  auto pair = generate_key_pair();
  ASSERT_TRUE(pair);
  auto sealed = seal_master_key_envelope(counting_key(), encode_public_key(*pair), kUser, 1, kDevice, kDevice, 1);
  ASSERT_TRUE(sealed);
  // Ciphertext, digest and bound values all come from a good envelope, so the encapsulated key is
  // the one thing that can cause the refusal.
  EXPECT_EQ(message_of(open_master_key_envelope(pair->private_key, zero, sealed->ciphertext, sealed->aad_sha256, kUser, 1,
                                                kDevice, kDevice, 1)
                           .error()),
            "DOCUMENT_KEY_ENVELOPE_INVALID 文档密钥信封封装公钥无效");
  // The version check comes before the UUID check.
  EXPECT_EQ(message_of(envelope_binding(Uuid{}, 0, kDevice, kDevice, 1).error()),
            "DOCUMENT_KEY_ENVELOPE_INVALID 文档密钥信封版本参数无效");
  EXPECT_EQ(message_of(envelope_binding(kUser, 1, Uuid{}, kDevice, 1).error()),
            "DOCUMENT_KEY_ENVELOPE_INVALID 文档密钥信封 UUID 绑定参数无效");

  // A small-order point that is not zero, so a test for zero bytes alone would not be enough.
  auto small = from_hex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800");
  EXPECT_TRUE(is_small_order_point(std::span<const std::uint8_t, 32>(small.data(), 32)));
  // Keys are little-endian, so index 31 is the top byte and goes from 0x00 to 0x80. The check has
  // to disregard that bit, or the same point would pass under a second spelling.
  small[31] |= 0x80;  // bit 255 is ignored by X25519
  EXPECT_TRUE(is_small_order_point(std::span<const std::uint8_t, 32>(small.data(), 32)));
  EXPECT_FALSE(is_small_order_point(pair->public_key));
}

// One key should have just two accepted spellings, with and without its canonical padding.
// Anything looser would let different texts stand for the same key.
TEST(Envelope, KeyTextsAreReadUnpaddedThenCanonicallyPadded) {
  const std::vector<std::uint8_t> key(32, 0xAB);
  const std::string unpadded = base64url_encode(key);
  struct Case {
    std::string text;
    bool accepted;
  };
  // The 43 characters need one "=" to reach a multiple of four, so two are wrong. The last
  // character carries four data bits and two zero bits: for 0xAB it is "s" (101100), while "r"
  // (101011) sets the two spare bits. The 31- and 33-byte texts are valid base64url of the wrong
  // length.
  const std::vector<Case> cases = {
      {unpadded, true},
      {unpadded + "=", true},
      {unpadded + "==", false},
      {unpadded + "\n", false},
      {"+" + unpadded.substr(1), false},
      {unpadded.substr(0, 42) + "r", false},  // non-zero trailing bits
      {base64url_encode(std::vector<std::uint8_t>(31, 1)), false},
      {base64url_encode(std::vector<std::uint8_t>(33, 1)), false},
  };
  for (const auto& c : cases) {
    // Uses EXPECT so that the remaining cases still run, and prints the text to show which one
    // failed.
    EXPECT_EQ(decode_key_bytes(c.text, "CODE", "message").has_value(), c.accepted) << c.text;
  }
}

}  // namespace
}  // namespace vuru::core::document_keyring
