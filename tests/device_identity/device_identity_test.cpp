/*
 * Checks how the device's identity is kept and used: a record in a credential store is created
 * once and loaded from then on, its key signs payloads from the service, and its public key and
 * fingerprint are given as text. The store tests write raw records into an in-memory store and
 * compare them afterwards, because a record that cannot be read must not be replaced. The signing
 * tests use published vectors and the fake service's verifier, so the code is not merely checked
 * against itself.
 */
#include "core/device_identity/device_identity.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "core/common/base64.hpp"
#include "platform/credential_store_in_memory.hpp"
#include "tests/fake_service/fake_session.hpp"

namespace vuru::core::device_identity {
namespace {

// Takes two digits at a time, so 64 digits give 32 bytes. A lone last digit is dropped, and
// writing the bound as i + 1 keeps an empty text from wrapping around.
std::vector<std::uint8_t> hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  return out;
}

class IdentityStoreTest : public ::testing::Test {
 protected:
  // A failed ASSERT leaves only this helper, not the test that called it.
  void put(std::string_view secret) { ASSERT_TRUE(store_.write(entry_.service, entry_.entry, secret)); }
  // Expects the read itself to succeed; an empty optional then means that there is no record.
  std::optional<std::string> raw() { return *store_.read(entry_.service, entry_.entry); }
  // Pastes its arguments in unescaped, so a case can form a broken record. The version goes in as
  // a bare number, and extra must bring its own leading comma.
  std::string record(std::string_view version, std::string_view key, std::string_view extra = "") {
    return std::string(R"({"version":)") + std::string(version) +
           R"(,"installation_id":"018f2c3a-7b1c-7d2e-8f30-112233445566","private_key":")" + std::string(key) + "\"" +
           std::string(extra) + "}";
  }

  platform::InMemoryCredentialStore store_;
  SecureStorageEntry entry_ = secure_storage_entry();
};

TEST_F(IdentityStoreTest, FirstStartCreatesAndSavesTheRecordLaterStartsLoadIt) {
  EXPECT_EQ(entry_.service, "com.vexlin.vuru");
  EXPECT_EQ(entry_.entry, "device-identity-v1");
  auto created = load_or_create(store_, entry_);
  ASSERT_TRUE(created) << created.error().display();
  const std::string secret = raw().value();
  const auto stored = boost::json::parse(secret).as_object();
  ASSERT_EQ(stored.size(), 3u);
  // These 30 characters pin the member order: the version comes first.
  EXPECT_EQ(secret.substr(0, 30), R"({"version":1,"installation_id")");
  EXPECT_EQ(stored.at("installation_id").as_string(), installation_id_text(**created));
  // 32 bytes are 256 bits, and at 6 bits a character that takes 43 characters without padding.
  EXPECT_EQ(stored.at("private_key").as_string().size(), 43u);
  EXPECT_EQ(secret.find(' '), std::string::npos);
  // A time-ordered (version 7) installation id.
  EXPECT_EQ(installation_id_text(**created)[14], '7');

  auto loaded = load_or_create(store_, entry_);
  ASSERT_TRUE(loaded);
  EXPECT_EQ((*loaded)->installation_id(), (*created)->installation_id());
  EXPECT_EQ((*loaded)->public_key(), (*created)->public_key());
  EXPECT_EQ(raw(), secret) << "loading never rewrites the record";
}

TEST_F(IdentityStoreTest, UnreadableRecordsAreRefusedAndLeftUntouched) {
  const std::string key = base64url_encode(std::vector<std::uint8_t>(32, 7));
  struct Case {
    std::string secret;
    std::string message;
  };
  // The first record has a bad key as well, so the version must be judged before the key. A padded
  // key and the standard alphabet's + and / are refused as text, while 31 and 33 bytes decode well
  // and fail on length. The damaged ones lack the installation id, have text after the object,
  // repeat a member or hold an id that is no UUID.
  const std::vector<Case> cases = {
      {record("2", "not even base64"), "不支持的设备身份存储版本：2"},
      {record("1", key + "="), std::string(kKeyNotBase64Url)},
      {record("1", "+" + key.substr(1)), std::string(kKeyNotBase64Url)},
      {record("1", "/" + key.substr(1)), std::string(kKeyNotBase64Url)},
      {record("1", base64url_encode(std::vector<std::uint8_t>(31, 7))), std::string(kKeyLength)},
      {record("1", base64url_encode(std::vector<std::uint8_t>(33, 7))), std::string(kKeyLength)},
      {R"({"version":1,"private_key":")" + key + "\"}", std::string(kDamagedRecord)},
      {record("1", key) + " x", std::string(kDamagedRecord)},
      {record("1", key, R"(,"version":1)"), std::string(kDamagedRecord)},
      {R"({"version":1,"installation_id":"not-a-uuid","private_key":")" + key + "\"}", std::string(kDamagedRecord)},
  };
  for (const auto& c : cases) {
    put(c.secret);
    auto loaded = load_from_secure_storage(store_, entry_);
    ASSERT_FALSE(loaded) << c.secret;
    ASSERT_NE(loaded.error().get_if<errors::DeviceIdentity>(), nullptr) << c.secret;
    EXPECT_EQ(loaded.error().get_if<errors::DeviceIdentity>()->message, c.message) << c.secret;
    // Startup must fail as well and not make a new identity, which would overwrite the stored key
    // for good.
    auto startup = load_or_create(store_, entry_);
    EXPECT_FALSE(startup);
    EXPECT_EQ(raw(), c.secret);
  }

  // Unknown members and a trailing newline are accepted, in contrast to the trailing x above.
  put(record("1", key, R"(,"comment":{"any":[1,2]})") + "\n");
  auto extra = load_from_secure_storage(store_, entry_);
  ASSERT_TRUE(extra) << extra.error().display();
  // The result says that the read worked, the optional inside it that a record was found.
  EXPECT_TRUE(extra->has_value());
}

TEST_F(IdentityStoreTest, StoreFailuresAreSecureStorageErrors) {
  store_.fail_next_read_for_test({platform::StoreErrorKind::unavailable, "no Secret Service"});
  auto read = load_or_create(store_, entry_);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().display(), "安全凭证存储失败：no Secret Service");
  EXPECT_EQ(store_.entry_count_for_test(), 0u) << "no identity is made when the store cannot be read";

  // The read now works and finds nothing, so the failure hits the saving of the new identity. An
  // identity that could not be saved is not handed out, as the next start would not find it.
  store_.fail_next_write_for_test({platform::StoreErrorKind::failed, "write refused"});
  auto written = load_or_create(store_, entry_);
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().get_if<errors::SecureStorage>(), nullptr);

  // Both injected failures are used up, so this call creates the record that the deletion needs.
  ASSERT_TRUE(load_or_create(store_, entry_));
  EXPECT_TRUE(delete_from_secure_storage(store_, entry_));
  EXPECT_FALSE(raw());
  EXPECT_TRUE(delete_from_secure_storage(store_, entry_)) << "an absent record deletes fine";
}

// RFC 8032, section 7.1, test 2: the seed, its public key and the signature of one byte.
TEST(DeviceIdentitySigning, MatchesTheRfcVectorAndVerifiesOverTheDecodedPayload) {
  DeviceIdentity::Seed seed{};
  const auto seed_bytes = hex("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb");
  std::copy(seed_bytes.begin(), seed_bytes.end(), seed.begin());
  // The installation id is random while the expected key and signature are fixed, so it must not
  // enter into either.
  auto identity = DeviceIdentity::from_seed(Uuid::v4().value(), seed);
  ASSERT_TRUE(identity);
  const auto public_key = hex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
  EXPECT_TRUE(std::equal(public_key.begin(), public_key.end(), identity->public_key().begin()));
  const std::vector<std::uint8_t> message = {0x72};
  auto signature = sign_base64url(*identity, message);
  ASSERT_TRUE(signature);
  // Ed25519 signatures are deterministic, so the exact text can be compared.
  EXPECT_EQ(*signature, base64url_encode(hex("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
                                             "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00")));

  // A payload as the service sends it: signed as bytes, checked by the fake's own verifier.
  const std::string payload = vuru::test::FakeSession::issue_signing_payload();
  auto bytes = decode_signature_payload(payload);
  ASSERT_TRUE(bytes);
  auto first = sign_base64url(*identity, *bytes);
  auto second = sign_base64url(*identity, *bytes);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  // 64 bytes are 512 bits, which takes 86 characters of 6 bits.
  EXPECT_EQ(first->size(), 86u);
  EXPECT_TRUE(vuru::test::FakeSession::verify_signature(public_key_base64url(*identity), payload, *first));
  // Encodes the payload's characters, so the verifier decodes it to the text instead of the bytes
  // that were signed. The signature must fail there, which shows that the two messages are not
  // interchangeable.
  const std::string text_as_message = base64url_encode(std::vector<std::uint8_t>(payload.begin(), payload.end()));
  EXPECT_FALSE(vuru::test::FakeSession::verify_signature(public_key_base64url(*identity), text_as_message, *first));

  // Padding is all that is wrong here: c stands for 28, whose two lowest bits are zero, so no
  // stray bits are left over.
  auto bad = decode_signature_payload("abc=");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().get_if<errors::Protocol>()->message, kPayloadNotBase64Url);
}

TEST(DeviceIdentityTexts, FingerprintAndKeyTextsAre43UrlSafeCharacters) {
  // The keys are random, so one round could miss a wrong alphabet. Twenty rounds of two texts give
  // 1720 characters, enough for a + or / to turn up almost surely.
  for (int i = 0; i < 20; ++i) {
    auto identity = generate();
    ASSERT_TRUE(identity);
    for (const std::string& text : {public_key_base64url(*identity), public_key_fingerprint(identity->public_key())}) {
      EXPECT_EQ(text.size(), 43u);
      EXPECT_EQ(text.find_first_of("=+/"), std::string::npos) << text;
    }
  }
  // SHA-256 of 32 zero bytes.
  EXPECT_EQ(public_key_fingerprint(std::vector<std::uint8_t>(32, 0)),
            base64url_encode(hex("66687aadf862bd776c8fc18b8e9f8e20089714856ee233b3902a591d0d5f2925")));
}

TEST(SignatureChallenge, AlgorithmFirstThenStrictExpiry) {
  const Timestamp now = Timestamp::from_unix(1'900'000'000);
  const Timestamp later = Timestamp::from_unix(1'900'000'001);
  EXPECT_TRUE(check_signature_challenge("ed25519", later, now));
  // The name is compared with its case; the expiry is still ahead, so nothing else can cause the
  // refusal.
  auto upper = check_signature_challenge("Ed25519", later, now);
  ASSERT_FALSE(upper);
  EXPECT_EQ(upper.error().get_if<errors::Protocol>()->message, "服务端要求了不支持的签名算法：Ed25519");
  // An expiry equal to now is already too late, while one second more was accepted above.
  auto expired = check_signature_challenge("ed25519", now, now);
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().get_if<errors::Authentication>()->message, kChallengeExpired);
}

TEST(Base64Url, IsStrictAboutPaddingAlphabetLengthAndLeftoverBits) {
  // The bits 11111011 11111111 split into 62, 63 and 1111, which is filled up with two zero bits
  // to 60: the characters -, _ and 8.
  EXPECT_EQ(base64url_encode(std::vector<std::uint8_t>{0xfb, 0xff}), "-_8");
  EXPECT_EQ(base64url_decode("-_8"), (std::vector<std::uint8_t>{0xfb, 0xff}));
  EXPECT_EQ(base64url_decode(""), std::vector<std::uint8_t>{});
  // In turn: padding, the standard alphabet, a last character 9 (61) whose two spare bits are not
  // zero, lengths of 1 and 5 that leave a single character of 6 bits, too few for a byte, and a
  // space.
  for (std::string_view refused : {"-_8=", "+/8", "-_9", "A", "AAAAA", "A A"}) {
    EXPECT_FALSE(base64url_decode(refused)) << refused;
  }
}

}  // namespace
}  // namespace vuru::core::device_identity
