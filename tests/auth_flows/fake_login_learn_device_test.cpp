// FakeLogin in the mode that learns the device from the client (FakeLogin::LearnDevice): the
// first installation, fingerprint and proven key it sees become the device's, and it holds to
// them afterwards. Driven with raw requests signed here, so each case picks the key it presents.

#include "tests/fake_service/fake_login.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <boost/beast/http.hpp>
#include <boost/json.hpp>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "tests/common/json_request.hpp"

namespace vuru::test {
namespace {

namespace http = boost::beast::http;
namespace json = boost::json;

// Sends prepare and sign-in requests over HTTP to a fake service and checks what FakeLogin
// remembers between them. Real Ed25519 keys are generated for each test; a sign-in fetches a
// challenge, signs its payload and posts the result, with the presented key and the signing key
// chosen separately. What is learned lasts for the whole test, so the order of the sign-ins
// decides their outcome. The SMS test at the end runs a longer chain, in which each request needs
// an id or token from an earlier reply.
constexpr std::string_view kInstallation = "0b7e6c1a-4f2d-4e8a-9c3b-5d6e7f8a9b0c";

// Encodes without padding. Eight bits enter the accumulator per byte and six leave per character,
// so 00 01 02 becomes AAEC. Older bits may shift out at the top of the 32-bit value harmlessly,
// because they have already been written.
std::string base64url(const unsigned char* data, std::size_t size) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (std::size_t i = 0; i < size; ++i) {
    bits = (bits << 8) | data[i];
    count += 8;
    while (count >= 6) {
      count -= 6;
      out += kAlphabet[(bits >> count) & 63];
    }
  }
  // The last 2 or 4 bits are moved to the top of a final character and filled with zeros. For the
  // single byte FF, the first six bits give _, and the remaining 11 becomes 110000, which is 48 or
  // w.
  if (count > 0) out += kAlphabet[(bits << (6 - count)) & 63];
  return out;
}

// The inverse of base64url. The input must be unpadded and use this alphabet, as characters are
// not checked; the zero bits that filled the last character are left over at the end and dropped.
std::string bytes_of(std::string_view b64url) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : b64url) {
    bits = (bits << 6) | static_cast<std::uint32_t>(kAlphabet.find(c));
    count += 6;
    // A character adds six bits, so at most one byte can be completed per step and no inner loop
    // is needed.
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

// An Ed25519 device key of this test.
class DeviceKey {
 public:
  DeviceKey() {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                     &EVP_PKEY_CTX_free);
    EVP_PKEY* raw = nullptr;
    if (ctx && EVP_PKEY_keygen_init(ctx.get()) == 1) EVP_PKEY_keygen(ctx.get(), &raw);
    // Takes ownership of the generated key, which EVP_PKEY_free releases with this object.
    key_.reset(raw);
  }

  std::string public_key() const {
    std::array<unsigned char, 32> bytes{};
    std::size_t size = bytes.size();
    EVP_PKEY_get_raw_public_key(key_.get(), bytes.data(), &size);
    return base64url(bytes.data(), size);
  }
  // Hashes the 32 raw key bytes with SHA-256, not their Base64URL text, which is why the public
  // key is decoded again first. Hashing the text would give a different fingerprint.
  std::string fingerprint() const {
    const std::string key = bytes_of(public_key());
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest.data());
    return base64url(digest.data(), digest.size());
  }
  // The signature covers the decoded payload, not the characters received in the reply.
  std::string sign(std::string_view payload_b64url) const {
    const std::string payload = bytes_of(payload_b64url);
    std::array<unsigned char, 64> signature{};
    std::size_t size = signature.size();
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 does its own hashing, so OpenSSL wants a null digest here and the message in a
    // single EVP_DigestSign call; the update and final steps do not support it.
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
    EVP_DigestSign(ctx.get(), signature.data(), &size, reinterpret_cast<const unsigned char*>(payload.data()),
                   payload.size());
    return base64url(signature.data(), size);
  }

 private:
  // A unique_ptr whose deleter is a function pointer cannot be default-constructed, so the deleter
  // is given here along with the null key.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, &EVP_PKEY_free};
};

class FakeLoginLearnDeviceTest : public ::testing::Test {
 protected:
  FakeLoginLearnDeviceTest() { login_.add_account({"alice", "secret", "+86", "13800001111"}); }

  // Runs after each test, so a fault recorded by the fake fails the test even when all replies
  // looked as expected.
  void TearDown() override {
    for (const auto& fault : login_.faults()) ADD_FAILURE() << "fake login saw: " << fault;
  }

  JsonReply post(std::string_view path, const json::object& body) {
    return json_request(service_.http().port(), http::verb::post, path, body);
  }

  // A password sign-in of alice presenting `presented` and signing with `signer`.
  JsonReply sign_in(const DeviceKey& presented, const DeviceKey& signer, std::string_view device_name = "test") {
    // The challenge must come first: the sign-in below repeats its id and signs its payload.
    const JsonReply prepared =
        post(FakeLogin::kLoginPrepare, {{"username", "alice"}, {"installation_id", kInstallation}});
    // A refused prepare is returned as it is, so the caller sees that status instead of an
    // exception from a missing member.
    if (prepared.status != 200) return prepared;
    const auto& challenge = prepared.body.as_object();
    // If presented and signer differ, the request claims one key but carries the other's
    // signature, which is how the tests build a forged sign-in.
    return post(FakeLogin::kLogin, {{"username", "alice"},
                                    {"password", "secret"},
                                    {"challenge_id", challenge.at("challenge_id")},
                                    {"installation_id", kInstallation},
                                    {"public_key", presented.public_key()},
                                    {"signature", signer.sign(challenge.at("signing_payload").as_string())},
                                    {"device_name", device_name},
                                    {"platform", "linux"},
                                    {"os_version", "test"},
                                    {"client_version", "1.0.4"},
                                    {"protocol_version", 2}});
  }

  // Gives an empty string when the body is no object or has no textual code, so a comparison fails
  // cleanly instead of throwing.
  static std::string code_of(const JsonReply& reply) {
    const auto* code = reply.body.is_object() ? reply.body.as_object().if_contains("code") : nullptr;
    return code != nullptr && code->is_string() ? std::string(code->as_string()) : std::string();
  }

  // Members are built in this order and destroyed in reverse. The session and the login refer to
  // the service, and the login to the session, so moving them would hand out references to objects
  // not yet built.
  FakeService service_;
  FakeSession session_{service_, std::string()};
  FakeLogin login_{service_, session_, FakeLogin::LearnDevice{}};
  DeviceKey first_;
  DeviceKey second_;
};

TEST_F(FakeLoginLearnDeviceTest, TakesTheFirstProvenKeyAndTheInstallationAndHoldsToThem) {
  // This sign-in both succeeds and teaches: the installation and the key checked next come from
  // its request.
  const JsonReply accepted = sign_in(first_, first_);
  ASSERT_EQ(accepted.status, 200u) << json::serialize(accepted.body);
  EXPECT_EQ(session_.installation_id(), kInstallation);
  EXPECT_EQ(accepted.body.at("device").at("installation_id").as_string(), kInstallation);
  EXPECT_EQ(login_.device_public_key(), first_.public_key());

  EXPECT_EQ(sign_in(first_, first_).status, 200u);
  // Another key, however well it signs, is not the device's.
  const JsonReply other = sign_in(second_, second_);
  EXPECT_EQ(other.status, 401u);
  EXPECT_EQ(code_of(other), "DEVICE_SIGNATURE_INVALID");
  // The refused attempt must not replace the learned key.
  EXPECT_EQ(login_.device_public_key(), first_.public_key());
}

TEST_F(FakeLoginLearnDeviceTest, AKeyIsLearnedOnlyFromASignatureThatVerifies) {
  // The first key presented does not sign its challenge: it teaches nothing.
  const JsonReply forged = sign_in(first_, second_);
  EXPECT_EQ(code_of(forged), "DEVICE_SIGNATURE_INVALID");
  // An empty key shows that nothing was recorded from the forged attempt; a key stored before its
  // signature was verified would show up here.
  EXPECT_EQ(login_.device_public_key(), "");

  // With the slot still free, the second key is learned. After that even a correct signature by
  // the first key is refused, though it was the first one presented.
  EXPECT_EQ(sign_in(second_, second_).status, 200u);
  EXPECT_EQ(code_of(sign_in(first_, first_)), "DEVICE_SIGNATURE_INVALID");
}

TEST_F(FakeLoginLearnDeviceTest, AnEarlierFingerprintDecidesWhichKeyIsLearned) {
  // No key is sent here, just the fingerprint of the second key. It commits the fake to that key
  // before any sign-in.
  const JsonReply human = post(FakeLogin::kHumanChallenges,
                           {{"installation_id", kInstallation}, {"device_fingerprint", second_.fingerprint()}});
  ASSERT_EQ(human.status, 200u) << json::serialize(human.body);

  // The signature is correct and no key has been learned yet, but this key does not hash to the
  // fingerprint already seen.
  EXPECT_EQ(code_of(sign_in(first_, first_)), "DEVICE_SIGNATURE_INVALID");
  EXPECT_EQ(sign_in(second_, second_).status, 200u);
  EXPECT_EQ(login_.device_public_key(), second_.public_key());
}

TEST_F(FakeLoginLearnDeviceTest, AnotherClientIsToldTheMessageSetForIt) {
  login_.set_other_device_message("只认第一个客户端：请回到已打开的窗口");
  ASSERT_EQ(sign_in(first_, first_).status, 200u);
  const JsonReply other = sign_in(second_, second_);
  EXPECT_EQ(other.status, 401u);
  EXPECT_EQ(code_of(other), "DEVICE_SIGNATURE_INVALID");
  EXPECT_EQ(other.body.at("message").as_string(), "只认第一个客户端：请回到已打开的窗口");
  // The device's own key with a signature that does not verify is still the plain refusal.
  const JsonReply forged = sign_in(first_, second_);
  // The error code is the same as above, so the message alone separates the two cases: the custom
  // text is for a foreign key, and a bad signature under the learned key keeps the standard one.
  EXPECT_EQ(code_of(forged), "DEVICE_SIGNATURE_INVALID");
  EXPECT_EQ(forged.body.at("message").as_string(), "设备签名校验失败");
}

TEST_F(FakeLoginLearnDeviceTest, ASignInNamesTheDeviceByTheNameItGives) {
  std::vector<std::string> named;
  // The callback holds a reference to a local vector, so no sign-in may follow once the test body
  // has ended.
  login_.on_device_named([&](const std::string& name) { named.push_back(name); });
  const JsonReply first = sign_in(first_, first_, "工作站");
  ASSERT_EQ(first.status, 200u) << json::serialize(first.body);
  EXPECT_EQ(first.body.at("device").at("name").as_string(), "工作站");
  // A sign-in without a name leaves the one the device has.
  const JsonReply unnamed = sign_in(first_, first_, "");
  ASSERT_EQ(unnamed.status, 200u) << json::serialize(unnamed.body);
  EXPECT_EQ(unnamed.body.at("device").at("name").as_string(), "工作站");
  // One entry after two accepted sign-ins: the empty name neither replaced the device's name nor
  // triggered the callback.
  EXPECT_EQ(named, std::vector<std::string>{"工作站"});
  // A refused sign-in names nothing.
  EXPECT_EQ(sign_in(second_, second_, "别的电脑").status, 401u);
  EXPECT_EQ(named, std::vector<std::string>{"工作站"});
}

// Whether an SMS code verifies a fresh challenge of the SMS sign-in scene.
class FakeLoginSmsCodeTest : public FakeLoginLearnDeviceTest {
 protected:
  // Walks the whole chain on each call: human challenge, its answer, the SMS challenge, then the
  // code. Each code is thus tried on a fresh challenge, and an earlier wrong guess cannot affect
  // it. The intermediate statuses are not checked; a refused step shows up as an exception when
  // the next member is read.
  bool verifies(std::string_view code) {
    const json::object phone{{"scene", "sms_login"}, {"country_code", "+86"}, {"phone_number", "13800001111"}};
    const JsonReply human = post(FakeLogin::kHumanChallenges,
                             {{"installation_id", kInstallation}, {"device_fingerprint", first_.fingerprint()}});
    const std::string human_id(human.body.at("challenge_id").as_string());
    json::object answer{{"answer", FakeLogin::kHumanAnswer}};
    // The scene and phone are copied into the answer and sent again with the SMS request, so both
    // name the same purpose and number.
    for (const auto& [key, value] : phone) answer[key] = value;
    answer["installation_id"] = kInstallation;
    answer["device_fingerprint"] = first_.fingerprint();
    const JsonReply grant = post(std::string(FakeLogin::kHumanChallenges) + "/" + human_id + "/verify", answer);
    json::object sms = phone;
    sms["installation_id"] = kInstallation;
    sms["device_fingerprint"] = first_.fingerprint();
    // The token from the answered human challenge is what entitles this request to an SMS
    // challenge.
    sms["human_verification_token"] = grant.body.at("verification_token");
    const JsonReply challenge = post(FakeLogin::kSmsChallenges, sms);
    const std::string sms_id(challenge.body.at("challenge_id").as_string());
    const JsonReply verified = post(std::string(FakeLogin::kSmsChallenges) + "/" + sms_id + "/verify",
                                {{"installation_id", kInstallation}, {"code", code}});
    return verified.body.at("verified").as_bool();
  }
};

TEST_F(FakeLoginSmsCodeTest, OnlyTheFixedCodeUnlessAnySixDigitsAreAccepted) {
  struct Case {
    std::string_view code;
    bool fixed_only;
    bool any;
  };
  // The two flags are the expected results before and after the switch. Five digits, seven digits,
  // a letter among six characters and an empty code stay refused in both modes, so the relaxed
  // mode still checks length and digits.
  const std::vector<Case> cases = {
      {FakeLogin::kSmsCode, true, true}, {"135790", false, true}, {"000000", false, true},
      {"12345", false, false},           {"1234567", false, false}, {"12345a", false, false}, {"", false, false},
  };
  // This pass has to come before accept_any_sms_code, since the switch stays on for the rest of
  // the test.
  for (const auto& c : cases) EXPECT_EQ(verifies(c.code), c.fixed_only) << "fixed code only: " << c.code;
  login_.accept_any_sms_code();
  for (const auto& c : cases) EXPECT_EQ(verifies(c.code), c.any) << "any six digits: " << c.code;
}

}  // namespace
}  // namespace vuru::test
