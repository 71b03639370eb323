// The answers of the service around sign-in (read strictly) and the bodies the client writes
// (every member, in order), as the JSON layer handles them.

#include <gtest/gtest.h>

#include <string>

#include "core/api/api_client.hpp"
#include "core/auth/records.hpp"
#include "core/auth_flows/bodies.hpp"
#include "core/auth_flows/challenge.hpp"
#include "core/auth_flows/endpoints.hpp"
#include "core/auth_flows/human_grants.hpp"
#include "core/auth_flows/responses.hpp"
#include "core/device_identity/device_identity.hpp"
#include "core/json/json.hpp"

namespace vuru::core::auth_flows {
namespace {

// Decodes literal response bodies, serialises request bodies and compares the result as exact
// text, so member order counts as much as the values. Reads that must succeed mostly go straight
// through the JSON layer, while the error checks go through the API layer's decoding and look at
// the Protocol message it produces. The later tests sign challenges with a freshly generated
// device key and file grants in an in-memory store. Both receive the current time as an argument,
// so expiry can be tested to the exact second.
constexpr std::string_view kId = "0e5f4f8a-2f4b-4c1e-9d3a-6b7c8d9e0f1a";

// Gives the Protocol message of a body that must be refused. If the body is accepted, or the error
// is of another kind, a failure is recorded and the result is an empty string, which the callers'
// substring checks then fail on as well.
template <class T>
std::string read_error(std::string_view body) {
  auto read = api::decode_success_body<T>(body);
  EXPECT_FALSE(read) << body;
  if (read) return {};
  // The error's type depends on T here, so the template keyword is required for the compiler to
  // read the angle bracket as a template argument list.
  const auto* protocol = read.error().template get_if<errors::Protocol>();
  EXPECT_NE(protocol, nullptr);
  return protocol != nullptr ? protocol->message : std::string();
}

// Falls back to a default-built T after recording a failure, so a test runs on instead of reading
// a result that holds no value. T therefore has to be default constructible.
template <class T>
T read_ok(std::string_view body) {
  auto read = json::from_text<T>(body);
  EXPECT_TRUE(read) << (read ? std::string() : read.error().text());
  return read ? std::move(read).value() : T{};
}

// The text comes back exactly as the serialiser writes it, so a comparison with a literal also
// catches a changed member order, an added member or stray whitespace.
template <class T>
std::string text_of(const T& value) {
  auto text = json::to_text(value);
  EXPECT_TRUE(text);
  return text ? *text : std::string();
}

TEST(AuthFlowRecords, SmsChallengeIsReadStrictlyAndWrittenInOrder) {
  // The members arrive in reverse order with two unknown ones among them, and a space follows the
  // object. The expected text shows what reading normalises: the braced upper-case UUID becomes
  // lower case without braces, .500 becomes .5, and the +08:00 offset stays instead of being
  // converted to UTC.
  const auto challenge = read_ok<SmsChallenge>(
      R"({"extra":{"a":[1,null]},"cooldown_seconds":0,"expires_at":"2030-06-01T10:00:00.500+08:00",)"
      R"("phone_last4":"1111","status":"sent","challenge_id":"{0E5F4F8A-2F4B-4C1E-9D3A-6B7C8D9E0F1A}","more":null} )");
  EXPECT_EQ(text_of(challenge), R"({"challenge_id":"0e5f4f8a-2f4b-4c1e-9d3a-6b7c8d9e0f1a","status":"sent",)"
                                R"("phone_last4":"1111","expires_at":"2030-06-01T10:00:00.5+08:00","cooldown_seconds":0})");
  // A UUID without hyphens is read too, and 4294967295 (2^32 - 1) is the largest cooldown that
  // fits.
  EXPECT_TRUE(read_ok<SmsChallenge>(R"({"challenge_id":"0e5f4f8a2f4b4c1e9d3a6b7c8d9e0f1a","status":"s","phone_last4":"1",)"
                                    R"("expires_at":"2030-06-01T10:00:00.000Z","cooldown_seconds":4294967295})")
                  .cooldown_seconds == 4294967295u);

  // Each value falls outside an unsigned 32-bit integer: below zero, one past the maximum, a
  // fraction, and null. They are pasted in without quotes, so the reader meets real JSON numbers
  // and a real null, not strings.
  for (const char* cooldown : {"-1", "4294967296", "30.5", "null"}) {
    const std::string body = std::string(R"({"challenge_id":")") + std::string(kId) +
                             R"(","status":"s","phone_last4":"1","expires_at":"2030-06-01T10:00:00Z","cooldown_seconds":)" +
                             cooldown + "}";
    const std::string error = read_error<SmsChallenge>(body);
    // Just the fixed prefix is compared, because the detail after it differs from one bad value to
    // the next.
    EXPECT_TRUE(error.starts_with(std::string(api::kUnexpectedSuccessBody))) << error;
  }
  EXPECT_NE(read_error<SmsChallenge>(R"({"challenge_id":7,"status":"s","phone_last4":"1","expires_at":"2030-06-01T10:00:00Z","cooldown_seconds":1})")
                .find("a formatted UUID string"),
            std::string::npos);
}

TEST(AuthFlowRecords, SmsVerificationNeedsEveryMember) {
  // The body lacks verified_at alone, so the message must name that member. That verified is false
  // plays no part: false is an ordinary value, as the successful read below shows.
  const std::string error = read_error<SmsVerification>(
      std::string(R"({"challenge_id":")") + std::string(kId) +
      R"(","verified":false,"phone_last4":"1111","expires_at":"2030-06-01T10:00:00Z"})");
  EXPECT_NE(error.find("missing field `verified_at`"), std::string::npos) << error;
  const auto verification = read_ok<SmsVerification>(std::string(R"({"challenge_id":")") + std::string(kId) +
                                                     R"(","verified":false,"phone_last4":"1111","verified_at":"2030-06-01T10:00:00Z","expires_at":"2030-06-01T10:05:00-05:30"})");
  EXPECT_EQ(text_of(verification), std::string(R"({"challenge_id":")") + std::string(kId) +
                                       R"(","verified":false,"phone_last4":"1111","verified_at":"2030-06-01T10:00:00Z","expires_at":"2030-06-01T10:05:00-05:30"})");
}

TEST(AuthFlowRecords, HumanRecordsFollowTheRules) {
  // The extra Mode member holds a number, which would be a type error if it were matched to mode.
  // The read succeeds because keys are compared with their case, and Mode is dropped as unknown.
  const std::string body = std::string(R"({"challenge_id":")") + std::string(kId) +
                           R"(","mode":"image_text","image_data_url":"data:x","hint":"提示","expires_at":"2030-06-01T10:00:00Z","Mode":1})";
  const auto challenge = read_ok<HumanChallenge>(body);
  EXPECT_EQ(text_of(challenge), std::string(R"({"challenge_id":")") + std::string(kId) +
                                    R"(","mode":"image_text","image_data_url":"data:x","hint":"提示","expires_at":"2030-06-01T10:00:00Z"})");
  // The array form in field order; four elements are too few.
  EXPECT_EQ(read_ok<HumanChallenge>(std::string(R"([")") + std::string(kId) + R"(","m","i","h","2030-06-01T10:00:00Z"])").mode, "m");
  // In the array form position alone identifies a field, so leaving out the last element is
  // reported as a wrong length and not as a missing expires_at.
  EXPECT_NE(read_error<HumanChallenge>(std::string(R"([")") + std::string(kId) + R"(","m","i","h"])")
                .find("invalid length 4, expected struct HumanChallenge with 5 elements"),
            std::string::npos);
  // A key spelled with another case is an unknown key: mode is missing.
  EXPECT_NE(read_error<HumanChallenge>(std::string(R"({"challenge_id":")") + std::string(kId) +
                                       R"(","Mode":"m","image_data_url":"i","hint":"h","expires_at":"2030-06-01T10:00:00Z"})")
                .find("missing field `mode`"),
            std::string::npos);
  // Repeating a known member is refused even when both values agree; neither the first nor the
  // last one wins.
  EXPECT_NE(read_error<HumanGrantResponse>(R"({"verified":true,"verified":true,"verification_token":"t","expires_at":"2030-06-01T10:00:00Z","max_sms_uses":1})")
                .find("duplicate field `verified`"),
            std::string::npos);
  // No value is coerced: the text "true" is not a boolean.
  EXPECT_FALSE(api::decode_success_body<HumanGrantResponse>(
      R"({"verified":"true","verification_token":"t","expires_at":"2030-06-01T10:00:00Z","max_sms_uses":1})"));
  // This timestamp has a space in place of the T and carries no offset, so it does not name one
  // instant.
  EXPECT_FALSE(api::decode_success_body<HumanGrantResponse>(
      R"({"verified":true,"verification_token":"t","expires_at":"2030-06-01 10:00:00","max_sms_uses":1})"));
  EXPECT_FALSE(api::decode_success_body<HumanGrantResponse>(
      R"({"verified":true,"verification_token":null,"expires_at":"2030-06-01T10:00:00Z","max_sms_uses":1})"));
  // A second JSON value after the first spoils the whole body, whereas the trailing spaces in the
  // next case do no harm.
  EXPECT_FALSE(api::decode_success_body<HumanGrantResponse>(
      R"({"verified":true,"verification_token":"t","expires_at":"2030-06-01T10:00:00Z","max_sms_uses":1} {})"));
  // Zero uses is a readable value; decoding checks the shape and leaves the meaning of the number
  // to later code.
  EXPECT_TRUE(api::decode_success_body<HumanGrantResponse>(
      R"({"verified":true,"verification_token":"t","expires_at":"2030-06-01T10:00:00Z","max_sms_uses":0}  )"));
  EXPECT_NE(read_error<HumanGrantResponse>(R"([true,"t","2030-06-01T10:00:00Z"])")
                .find("struct HumanGrantResponse with 4 elements"),
            std::string::npos);
}

// The three types accept the same members, but each error has to carry the name of the type that
// was asked for, so a message tells which answer was malformed.
TEST(AuthFlowRecords, ThePrepareAnswersShareOneShapeUnderThreeNames) {
  const std::string object = std::string(R"({"challenge_id":")") + std::string(kId) +
                             R"(","challenge":"c","signing_payload":"AAEC","signature_algorithm":"ed25519","expires_at":"2030-06-01T10:00:00+08:00","x":[]})";
  EXPECT_EQ(read_ok<SmsLoginPrepareResponse>(object).signing_payload, "AAEC");
  EXPECT_EQ(read_ok<LoginPrepareResponse>(std::string(R"([")") + std::string(kId) +
                                          R"(","c","AAEC","ed25519","2030-06-01T10:00:00Z"])")
                .signature_algorithm,
            "ed25519");
  EXPECT_NE(read_error<SmsLoginPrepareResponse>(std::string(R"([")") + std::string(kId) + R"(","c"])")
                .find("struct SmsLoginPrepareResponse with 5 elements"),
            std::string::npos);
  EXPECT_NE(read_error<RegistrationPrepareResponse>(std::string(R"({"challenge_id":")") + std::string(kId) +
                                                    R"(","signing_payload":"AAEC","signature_algorithm":"ed25519","expires_at":"2030-06-01T10:00:00Z"})")
                .find("missing field `challenge`"),
            std::string::npos);
}

TEST(AuthFlowRecords, GrantsAndPasswordResultsAreWrittenInOrder) {
  // The fraction .120 is written as .12: trailing zeros go, while the offset is kept.
  HumanVerificationGrant grant{*Uuid::parse(kId), *Timestamp::parse_rfc3339("2030-06-01T10:00:00.120+08:00"), 3};
  EXPECT_EQ(text_of(grant), std::string(R"({"flow_id":")") + std::string(kId) +
                                R"(","expires_at":"2030-06-01T10:00:00.12+08:00","remaining_uses":3})");
  // The input order is the reverse of the written one. Zero and false must still appear in the
  // output, since a writer that skipped default values would lose them.
  const auto result = read_ok<PasswordMutationResponse>(R"({"current_session_retained":false,"revoked_sessions":0,"status":"ok"})");
  EXPECT_EQ(text_of(result), R"({"status":"ok","revoked_sessions":0,"current_session_retained":false})");
  EXPECT_NE(read_error<PasswordMutationResponse>(R"({"status":"ok","revoked_sessions":0})").find("missing field `current_session_retained`"),
            std::string::npos);
}

TEST(AuthFlowRecords, BodiesWriteEveryMemberInOrder) {
  const Uuid id = *Uuid::parse("{0E5F4F8A-2F4B-4C1E-9D3A-6B7C8D9E0F1A}");
  // The fields are filled by position, so reordering the struct's members breaks this line or
  // quietly swaps strings of the same type. The empty os_version must come out as null and not be
  // left out, and the expected platform ties the test to Linux.
  LoginRequestBody login{"alice", "pw", id, id, "pk", "sig", "dev", device_platform(), std::nullopt, "1.0.4", 2};
  EXPECT_EQ(text_of(login), std::string(R"({"username":"alice","password":"pw","challenge_id":")") + std::string(kId) +
                                R"(","installation_id":")" + std::string(kId) +
                                R"(","public_key":"pk","signature":"sig","device_name":"dev","platform":"linux","os_version":null,"client_version":"1.0.4","protocol_version":2})");
  RegistrationRequestBody registration{"u", "n", "p", id, id, id, "fp", "pk", "sig", "d", "linux", "Linux (x86_64)", "1.0.4", 2, {}};
  const std::string written = text_of(registration);
  // An empty list is written as [], so the member is present even when there are no documents.
  EXPECT_TRUE(written.ends_with(R"("protocol_version":2,"legal_documents":[]})")) << written;
  registration.legal_documents.push_back(LegalProof{"terms", id, "abc"});
  EXPECT_TRUE(text_of(registration).ends_with(std::string(R"("legal_documents":[{"document_code":"terms","version_id":")") +
                                              std::string(kId) + R"(","content_hash_sha256":"abc"}]})"));
  // The code's surrounding spaces survive: the body layer does not trim what it is given.
  EXPECT_EQ(text_of(SmsVerificationRequestBody{id, " 12 "}),
            std::string(R"({"installation_id":")") + std::string(kId) + R"(","code":" 12 "})");
  EXPECT_EQ(text_of(SmsChallengeRequestBody{"reset_password", "+86", "1", id, "fp", "tok"}),
            std::string(R"({"scene":"reset_password","country_code":"+86","phone_number":"1","installation_id":")") +
                std::string(kId) + R"(","device_fingerprint":"fp","human_verification_token":"tok"})");
  EXPECT_EQ(text_of(DocumentKeyElevationRequestBody{id, "1"}),
            std::string(R"({"sms_challenge_id":")") + std::string(kId) + R"(","code":"1"})");
  // This holds on a 64-bit x86 Linux build alone, as the label names both system and architecture.
  EXPECT_EQ(os_label(), "Linux (x86_64)");
  // The paths have no leading slash, and the id goes in as lower-case hyphenated text although it
  // was parsed from the braced upper-case form.
  EXPECT_EQ(sms_challenge_verify_path(id), "api/v1/public/sms/challenges/" + std::string(kId) + "/verify");
  EXPECT_EQ(human_challenge_verify_path(id), "api/v1/public/human-verification/challenges/" + std::string(kId) + "/verify");
  // The wire word register is a reserved word in C++, so the enumerator cannot have the same name
  // and the mapping has to be explicit.
  EXPECT_EQ(scene_wire_name(PublicSmsSceneInput::register_account), "register");
}

// --- Answering the signing challenge ---

class ChallengeTest : public ::testing::Test {
 protected:
  std::shared_ptr<const device_identity::DeviceIdentity> identity_ = [] {
    auto generated = device_identity::generate();
    return std::make_shared<const device_identity::DeviceIdentity>(std::move(generated).value());
  }();
  // The fixed instant all expiry cases are measured against.
  Timestamp now_ = *Timestamp::parse_rfc3339("2030-01-01T00:00:00Z");

  // Uses the fixture's key and clock, so a case varies just the service's side. The expiry must be
  // valid RFC 3339 text, as the parse result is dereferenced unchecked.
  CoreResult<SignedChallenge> answer(std::string_view algorithm, std::string_view expires, std::string_view payload,
                                     const ChallengeTexts& texts = kDeviceSignatureTexts) {
    return answer_signing_challenge(*identity_, algorithm, *Timestamp::parse_rfc3339(expires), payload, now_, texts);
  }
  // Puts the error's kind in front of its text, so one string comparison checks both. Without the
  // prefix, an expiry reported as a Protocol error would go unnoticed.
  static std::string message(const CoreResult<SignedChallenge>& r) {
    if (r) return "success";
    if (const auto* p = r.error().get_if<errors::Protocol>()) return "Protocol " + p->message;
    if (const auto* a = r.error().get_if<errors::Authentication>()) return "Authentication " + a->message;
    return r.error().display();
  }
};

TEST_F(ChallengeTest, TheChecksRunInOrder) {
  // Algorithm, expiry and payload are all bad here, and the algorithm is what gets reported, so it
  // is checked first. The comparison is also case-sensitive.
  EXPECT_EQ(message(answer("Ed25519", "2000-01-01T00:00:00Z", "=")), "Protocol 服务端要求了不支持的签名算法：Ed25519");
  EXPECT_EQ(message(answer("ed25519 ", "2031-01-01T00:00:00Z", "AA")), "Protocol 服务端要求了不支持的签名算法：ed25519 ");
  // An expiry equal to the current time already counts as expired.
  EXPECT_EQ(message(answer("ed25519", "2030-01-01T00:00:00Z", "AA")), "Authentication 设备签名Challenge已经过期");
  // 08:00 at +08:00 is midnight UTC, the same instant as now_, so instants are compared and not
  // the written clock times.
  EXPECT_EQ(message(answer("ed25519", "2030-01-01T08:00:00+08:00", "AA")), "Authentication 设备签名Challenge已经过期");
  EXPECT_EQ(message(answer("ed25519", "2030-01-01T00:00:00Z", "AA", kPasswordLoginTexts)),
            "Authentication 登录Challenge已经过期，请重新登录");
  // One second past now_ is enough to get through the expiry check and reach the payload, where
  // the padding signs are refused.
  EXPECT_EQ(message(answer("ed25519", "2030-01-01T08:00:01+08:00", "AA==")), "Protocol 服务端设备签名载荷不是有效Base64URL数据");
  // The characters + and / belong to the standard Base64 alphabet; the URL form uses - and _ in
  // their place.
  EXPECT_EQ(message(answer("ed25519", "2031-01-01T00:00:00Z", "a+b/", kPasswordLoginTexts)),
            "Protocol 服务端登录签名载荷不是有效的Base64URL数据");
}

TEST_F(ChallengeTest, TheDecodedBytesAreSigned) {
  // An empty payload is valid Base64URL for zero bytes, and is signed like any other.
  const auto signed_empty = answer("ed25519", "2031-01-01T00:00:00Z", "");
  ASSERT_TRUE(signed_empty);
  // Without padding, a 32-byte key takes 43 characters (256 bits in groups of 6, rounded up) and a
  // 64-byte signature takes 86.
  EXPECT_EQ(signed_empty->public_key.size(), 43u);
  EXPECT_EQ(signed_empty->signature.size(), 86u);
  const std::vector<std::uint8_t> bytes{0x00, 0x01, 0x02};
  const auto signed_bytes = answer("ed25519", "2031-01-01T00:00:00Z", "AAEC");
  ASSERT_TRUE(signed_bytes);
  // Ed25519 signatures are deterministic, so signing the same bytes again gives the same text.
  // AAEC decodes to 00 01 02, which proves the decoded bytes are signed and not the characters.
  EXPECT_EQ(signed_bytes->signature, *device_identity::sign_base64url(*identity_, bytes));
  EXPECT_EQ(signed_bytes->public_key, device_identity::public_key_base64url(*identity_));
}

// --- The grant store ---

TEST(HumanGrantStoreTest, InsertPurgesExpiredGrantsAndTakeRemoves) {
  HumanGrantStore store;
  const Timestamp now = *Timestamp::parse_rfc3339("2030-01-01T00:00:00Z");
  const Uuid a = Uuid::v4().value(), b = Uuid::v4().value(), c = Uuid::v4().value();
  // The purge concerns grants already in the store, not the one being filed, so a stays although
  // its expiry equals now.
  store.insert(a, PendingHumanGrant{"+86", "1", "t", now, 1, PublicSmsSceneInput::login}, now);
  EXPECT_EQ(store.size(), 1u);  // filed although it expires now
  // This insert is what removes a: the store drops expired grants when another arrives. The count
  // of 0 in b does not keep it from being filed or taken.
  store.insert(b, PendingHumanGrant{"+86", "2", "t", *Timestamp::parse_rfc3339("2031-01-01T00:00:00Z"), 0,
                                    PublicSmsSceneInput::login},
               now);
  EXPECT_EQ(store.size(), 1u);  // a was purged, b filed
  EXPECT_FALSE(store.take(a));
  // Taking hands the grant out and removes it, so the second attempt with the same id finds
  // nothing.
  ASSERT_TRUE(store.take(b));
  EXPECT_FALSE(store.take(b));
  store.insert(c, PendingHumanGrant{}, now);
  store.clear();
  EXPECT_EQ(store.size(), 0u);
}

}  // namespace
}  // namespace vuru::core::auth_flows
