// auth_password_reset end to end: the SMS chain of the reset scene, the reset, then the new
// password signs in and the old one no longer does.

#include <cctype>

#include "tests/auth_flows/auth_flows_fixture.hpp"

namespace vuru::desktop::test {
namespace {

// Resets a password with a verified SMS challenge and checks the effect on the service's account
// and on the local session. Each test obtains a challenge id, by running the SMS commands, by
// asking the fake directly or as a random UUID, and hands it to reset(), which builds the
// command's JSON. The id and password are spliced in without escaping, so they must not contain
// quotes or backslashes. The service's answer goes back to the caller, while local session,
// routing and realtime stay as they were.
class PasswordResetTest : public AuthFlowsTest {
 protected:
  vuru::testing::IpcReply reset(const std::string& sms_id, std::string_view new_password = "new secret") {
    return call_with("auth_password_reset", R"({"country_code":"+86","phone_number":")" + std::string(kAlicePhone) +
                                                R"(","sms_challenge_id":")" + sms_id + R"(","new_password":")" +
                                                std::string(new_password) + R"("})");
  }
};

TEST_F(PasswordResetTest, FollowsTheSmsFlowAndTheNewPasswordSignsIn) {
  const std::string sms_id = verified_sms("reset_password");
  ASSERT_FALSE(sms_id.empty());
  std::string upper = sms_id;
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto reply = reset(upper);
  ASSERT_TRUE(reply.resolved) << reply.json;
  EXPECT_EQ(reply.json, R"({"status":"password_reset","revoked_sessions":2,"current_session_retained":false})");
  const auto body = last_body(FakeLogin::kPasswordReset);
  // The id went in as upper case and must leave in its original form, which shows that it is
  // normalised on the way.
  EXPECT_EQ(body.at("sms_challenge_id").as_string(), sms_id);
  EXPECT_EQ(body.at("new_password").as_string(), "new secret");
  // Nothing local reacts to the answer.
  EXPECT_TRUE(journal_->empty());
  EXPECT_EQ(auth_of_state().at("mode").as_string(), "anonymous");

  // The fake really changed the account: the old password must fail before the new one is tried.
  expect_error(call_with("auth_login", R"({"username":"alice","password":"correct horse"})"), "AUTHENTICATION",
               "INVALID_CREDENTIALS", "用户名或密码错误");
  const auto signed_in = resolved_object(call_with("auth_login", R"({"username":"alice","password":"new secret"})"));
  ASSERT_FALSE(signed_in.empty());
  EXPECT_EQ(signed_in.at("auth").at("status").as_string(), "online_authenticated");
}

TEST_F(PasswordResetTest, TheChallengeServesOneReset) {
  const std::string sms_id = verified_sms("reset_password");
  ASSERT_TRUE(reset(sms_id).resolved);
  // A different password makes a second reset visible: had it gone through, the account would hold
  // "third" instead of "new secret".
  const auto again = reset(sms_id, "third");
  expect_error(again, "AUTHENTICATION", "SMS_CHALLENGE_INVALID", "短信验证未完成或已经使用");
  EXPECT_EQ(command_error(again).at("status").as_int64(), 401);
  EXPECT_EQ(login_->account("alice")->password, "new secret");
}

TEST_F(PasswordResetTest, AnEmptyPasswordIsSentAsIs) {
  // Takes a verified challenge straight from the fake, as the SMS steps are not under test here.
  // The service, not the client, judges the empty password.
  ASSERT_TRUE(reset(login_->verified_sms_challenge("reset_password", "+86", std::string(kAlicePhone)), "").resolved);
  EXPECT_EQ(last_body(FakeLogin::kPasswordReset).at("new_password").as_string(), "");
}

TEST_F(PasswordResetTest, AChallengeOfAnotherSceneIsRefusedByTheService) {
  expect_error(reset(login_->verified_sms_challenge("login", "+86", std::string(kAlicePhone))), "AUTHENTICATION",
               "SMS_CHALLENGE_INVALID", "短信验证未完成或已经使用");
}

TEST_F(PasswordResetTest, SignedInTheResetCarriesNoTokenAndTheSessionStays) {
  go_online();
  const auto before = state_->services()->auth_manager->session_snapshot();
  ASSERT_TRUE(reset(login_->verified_sms_challenge("reset_password", "+86", std::string(kAlicePhone))).resolved);
  // The reset is the latest request, so back() is the one to inspect. It must carry no
  // authorization header even though a session exists.
  EXPECT_FALSE(fake_.rest().requests().back().header("authorization"));
  EXPECT_TRUE(state_->is_online_mode());
  EXPECT_EQ(state_->services()->auth_manager->session_snapshot()->session_id, before->session_id);
  EXPECT_TRUE(journal_->empty());
}

TEST_F(PasswordResetTest, AnAnswerWithoutEveryMemberIsAProtocolError) {
  // The queued answer leaves out current_session_retained, which the client requires even when the
  // status reports success.
  fake_.rest().enqueue({"POST", std::string(FakeLogin::kPasswordReset)},
                       FakeAnswer::json(R"({"status":"password_reset","revoked_sessions":0})"));
  // A random id is enough: it passes the local UUID check, and the queued answer replaces the
  // service's own lookup.
  const auto error = command_error(reset(core::Uuid::v4().value().to_string()));
  EXPECT_EQ(error.at("code").as_string(), "PROTOCOL_ERROR");
  EXPECT_EQ(error.at("category").as_string(), "AGENT");
  const std::string message(error.at("message").as_string());
  EXPECT_TRUE(message.starts_with("服务端成功响应不是预期的JSON结构：")) << message;
  EXPECT_NE(message.find("missing field `current_session_retained`"), std::string::npos) << message;
}

}  // namespace
}  // namespace vuru::desktop::test
