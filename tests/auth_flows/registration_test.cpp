// auth_register end to end, and a password login of the registered account afterwards.

#include "core/common/sha256.hpp"
#include "tests/auth_flows/auth_flows_fixture.hpp"
#include "tests/fake_service/fake_account.hpp"

namespace vuru::desktop::test {
namespace {

// Registers an account through the auth_register command and checks the reply, the request bodies
// the fake service recorded and the journal of routing and realtime steps. Each request is built
// around an SMS challenge made for the register scene, except where the identity is purged and no
// request may go out. The success path ends with a logout and a password login, which shows that
// the account outlives its first session. The refusal tests expect an empty journal, so a failed
// registration must neither clear routes nor start realtime.
constexpr std::string_view kBobPhone = "13900002222";

class RegistrationTest : public AuthFlowsTest {
 protected:
  // Pasted together without escaping: sms_id must hold no quote or backslash, and legal must be a
  // complete JSON array. The spaces around the device name are checked again in the recorded
  // register body.
  std::string request_for(const std::string& sms_id, std::string_view legal = "[]") {
    return R"({"username":"bob","namespace_slug":"bob-space","password":"pw-bob","sms_challenge_id":")" + sms_id +
           R"(","device_name":" Bob's box ","legal_documents":)" + std::string(legal) + "}";
  }
};

TEST_F(RegistrationTest, RegistrationThenLoginWorks) {
  const std::string sms_id = verified_sms("register", kBobPhone);
  ASSERT_FALSE(sms_id.empty());
  // Upper case here, lower case in the catalogue answer and in the expected proof: versions have
  // to match whatever their letter case, and the proof carries the lower-case form.
  const std::string version = "7D4C2B1A-0000-4000-8000-00000000ABCD";
  // The proof carries the hash of the text this client fetched, not the one it was handed.
  fake_.rest().answer({"GET", std::string(vuru::test::FakeAccount::kPublicLegal)},
                      FakeAnswer::json(vuru::test::FakeAccount::catalog_json("7d4c2b1a-0000-4000-8000-00000000abcd",
                                                                             "terms text", "abc")));
  const auto reply = call_with("auth_register", request_for(sms_id, R"([{"document_code":"terms","version_id":")" + version +
                                                                        R"(","content_hash_sha256":"abc"}])"));
  const auto snapshot = resolved_object(reply);
  // at() throws on a missing member, so an empty snapshot has to stop the test here, with the
  // reply printed.
  ASSERT_FALSE(snapshot.empty()) << reply.json;
  EXPECT_EQ(snapshot.at("auth").at("status").as_string(), "online_authenticated");
  EXPECT_EQ(snapshot.at("auth").at("session").at("user").at("username").as_string(), "bob");
  EXPECT_EQ(snapshot.at("auth").at("session").at("user").at("namespace_slug").as_string(), "bob-space");
  EXPECT_EQ(login_->last_legal_documents(),
            R"([{"document_code":"terms","version_id":"7d4c2b1a-0000-4000-8000-00000000abcd","content_hash_sha256":")" +
                core::sha256_hex("terms text") + R"("}])");
  // Texts go out exactly as given.
  EXPECT_EQ(last_body(FakeLogin::kRegister).at("device_name").as_string(), " Bob's box ");
  EXPECT_EQ(last_body(FakeLogin::kRegisterPrepare).at("sms_challenge_id").as_string(), sms_id);
  // Registration does not stop the realtime session first.
  EXPECT_EQ(*journal_, (Journal{"routing.clear", "realtime.start"}));
  const auto account = login_->account("bob");
  ASSERT_TRUE(account);
  // The register command carries no phone number, so the account's number can only come from the
  // verified SMS challenge.
  EXPECT_EQ(account->phone_number, kBobPhone);

  // Sign out, then in again with the new account's password.
  session_->answer_logout();
  const auto out = resolved_object(call("auth_logout"));
  EXPECT_EQ(out.at("auth").at("mode").as_string(), "anonymous");
  const auto again = resolved_object(call_with("auth_login", R"({"username":"bob","password":"pw-bob"})"));
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again.at("auth").at("session").at("user").at("username").as_string(), "bob");
  EXPECT_EQ(auth_of_state().at("status").as_string(), "online_authenticated");
  EXPECT_TRUE(login_->refusals().empty());
}

TEST_F(RegistrationTest, NoAcceptedDocumentsIsAnEmptyArray) {
  ASSERT_TRUE(call_with("auth_register", request_for(verified_sms("register", kBobPhone))).resolved);
  EXPECT_EQ(login_->last_legal_documents(), "[]");
}

TEST_F(RegistrationTest, ATakenUserNameIsTheServicesRefusal) {
  const std::string sms_id = login_->verified_sms_challenge("register", "+86", std::string(kBobPhone));
  const auto reply = call_with("auth_register", R"({"username":"alice","namespace_slug":"a","password":"p","sms_challenge_id":")" +
                                                    sms_id + R"(","device_name":"d","legal_documents":[]})");
  expect_error(reply, "SERVER", "USERNAME_TAKEN", "用户名已被占用");
  EXPECT_EQ(command_error(reply).at("status").as_int64(), 409);
  // The refusal ends the flow before the register request; an earlier step has to report the taken
  // name.
  EXPECT_EQ(count_path(FakeLogin::kRegister), 0u);
  EXPECT_TRUE(journal_->empty());
  EXPECT_EQ(auth_of_state().at("mode").as_string(), "anonymous");
}

TEST_F(RegistrationTest, AWrongSignatureCreatesNoAccount) {
  login_->substitute_next_payload();
  const auto reply = call_with("auth_register", request_for(login_->verified_sms_challenge("register", "+86", std::string(kBobPhone))));
  expect_error(reply, "AUTHENTICATION", "DEVICE_SIGNATURE_INVALID", "设备签名校验失败");
  // The error alone does not prove that nothing was stored; the lookup does.
  EXPECT_FALSE(login_->account("bob"));
  EXPECT_TRUE(journal_->empty());
}

TEST_F(RegistrationTest, ChallengeFaultsUseTheDeviceSignatureTexts) {
  // Each attempt makes its own verified challenge, so none depends on what an earlier one left
  // behind.
  const auto attempt = [&] {
    return call_with("auth_register", request_for(login_->verified_sms_challenge("register", "+86", std::string(kBobPhone))));
  };
  login_->shape_prepare({"Ed25519"});
  expect_error(attempt(), "AGENT", "PROTOCOL_ERROR", "服务端要求了不支持的签名算法：Ed25519");
  // With its offset this is 1999-12-31T16:00:00Z, long past.
  login_->shape_prepare({.expires_at = "2000-01-01T00:00:00+08:00"});
  expect_error(attempt(), "AUTHENTICATION", "AUTHENTICATION_FAILED", "设备签名Challenge已经过期");
  // The plus sign is the fault: Base64URL writes "-" in its place.
  login_->shape_prepare({.signing_payload = std::string("ab+c")});
  expect_error(attempt(), "AGENT", "PROTOCOL_ERROR", "服务端设备签名载荷不是有效Base64URL数据");
  EXPECT_EQ(count_path(FakeLogin::kRegister), 0u);
  EXPECT_TRUE(journal_->empty());
}

TEST_F(RegistrationTest, APurgedIdentityRefusesWithoutARequest) {
  state_->mark_identity_reset_required();
  // The random id belongs to no challenge, which does not matter: the identity is checked before
  // any public request.
  expect_error(call_with("auth_register", request_for(core::Uuid::v4().value().to_string())), "DESKTOP", "DEVICE_IDENTITY_ERROR",
               "当前设备身份已经清除，请重启客户端");
  EXPECT_EQ(public_requests(), 0u);
  EXPECT_TRUE(journal_->empty());
}

}  // namespace
}  // namespace vuru::desktop::test
