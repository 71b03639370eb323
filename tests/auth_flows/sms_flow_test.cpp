// Human verification, SMS codes and SMS login end to end.

#include <algorithm>
#include <cctype>

#include "tests/auth_flows/auth_flows_fixture.hpp"

namespace vuru::desktop::test {
namespace {

// Walks the commands from a human challenge through an SMS code to an SMS login, each step needing
// the id the one before it gave. An accepted answer files a grant in human_grants and hands the
// front end a local flow id; auth_sms_send trades that id for an SMS challenge, auth_sms_verify
// checks the code, and auth_sms_login signs in with the verified challenge. keys_of lists members
// in their stored order, so comparing with it pins the order of a reply as well as its names.
std::vector<std::string> keys_of(const boost::json::object& object) {
  std::vector<std::string> keys;
  for (const auto& member : object) keys.emplace_back(member.key());
  return keys;
}

// The helpers chain: flow_of takes the flow id out of the reply of answer_challenge, and send
// spends it. The first two steps return whole replies, so tests can check refusals with them as
// well.
class SmsFlowSteps : public AuthFlowsTest {
 protected:
  // A fresh challenge answered for `scene`; the reply of the verify command.
  vuru::testing::IpcReply answer_challenge(std::string_view scene, std::string_view answer = FakeLogin::kHumanAnswer,
                                           std::string_view phone = kAlicePhone) {
    // at() throws when the reply has no challenge_id, so a failed create step surfaces before the
    // verify command runs.
    const auto challenge = resolved_object(call("auth_human_challenge_create"));
    // Built as an object so that any answer or phone text is escaped; send pastes its flow id in
    // raw, which suits ids without quotes or backslashes.
    const boost::json::object request{{"challenge_id", challenge.at("challenge_id")},
                                      {"answer", answer},
                                      {"scene", scene},
                                      {"country_code", "+86"},
                                      {"phone_number", phone}};
    return call_with("auth_human_challenge_verify", boost::json::serialize(request));
  }
  vuru::testing::IpcReply send(std::string_view flow_id) {
    return call_with("auth_sms_send", std::string(R"({"flow_id":")") + std::string(flow_id) + R"("})");
  }
  // A reply without a flow_id gives an empty string rather than a throw, so a test that goes on
  // with the id should check it first.
  static std::string flow_of(const vuru::testing::IpcReply& reply) {
    const auto grant = resolved_object(reply);
    return grant.contains("flow_id") ? std::string(grant.at("flow_id").as_string()) : std::string();
  }
};

TEST_F(SmsFlowSteps, TheChallengeIsPassedOnMemberForMember) {
  const auto reply = call("auth_human_challenge_create");
  const auto challenge = resolved_object(reply);
  EXPECT_EQ(keys_of(challenge), (std::vector<std::string>{"challenge_id", "mode", "image_data_url", "hint", "expires_at"}));
  EXPECT_EQ(challenge.at("mode").as_string(), "image_text");
  EXPECT_EQ(challenge.at("expires_at").as_string(), "2099-01-01T00:00:00Z");
  const auto body = last_body(FakeLogin::kHumanChallenges);
  // The challenge is asked for in the name of the installation whose identity the running services
  // hold.
  EXPECT_EQ(body.at("installation_id").as_string(), state_->services()->device_identity->installation_id().to_string());
  // Asking for a challenge files nothing; a grant appears once an answer is accepted.
  EXPECT_EQ(state_->services()->human_grants->size(), 0u);
}

TEST_F(SmsFlowSteps, AnAcceptedAnswerFilesAGrantUnderALocalFlowId) {
  const auto first = answer_challenge("register");
  const auto grant = resolved_object(first);
  EXPECT_EQ(keys_of(grant), (std::vector<std::string>{"flow_id", "expires_at", "remaining_uses"}));
  EXPECT_EQ(grant.at("remaining_uses").as_int64(), 3);
  // The whole reply text is searched, not one member, so the token is found wherever it slipped
  // in. The prefix is the one the send request carries in human_verification_token.
  EXPECT_EQ(first.json.find("hv-"), std::string::npos) << "the verification token reached the front end";
  const std::string flow = flow_of(first);
  // Also keeps flow[14] in range. The version digit of a UUID stands there: eight digits, a dash,
  // four digits and a dash make 14 characters before it.
  ASSERT_EQ(flow.size(), 36u);
  EXPECT_EQ(flow[14], '7') << "not a version 7 UUID: " << flow;
  const std::string second = flow_of(answer_challenge("register"));
  EXPECT_NE(flow, second);
  // Two answers for the same scene and phone number keep two grants; the second does not replace
  // the first.
  EXPECT_EQ(state_->services()->human_grants->size(), 2u);
}

TEST_F(SmsFlowSteps, AnAnswerTheServiceDidNotVerifyIsAFailure) {
  // The fault lies in the grant itself, which says verified is false. The client has to turn that
  // into its own 401 error and file nothing.
  login_->shape_grant({.verified = false});
  const auto reply = answer_challenge("login");
  expect_error(reply, "AUTHENTICATION", "AUTHENTICATION_FAILED", "人机验证未通过，请重新验证");
  EXPECT_EQ(command_error(reply).at("status").as_int64(), 401);
  EXPECT_EQ(state_->services()->human_grants->size(), 0u);
}

TEST_F(SmsFlowSteps, AWrongAnswerSurfacesTheServicesError) {
  const auto reply = answer_challenge("login", "nope");
  // Here the service refuses, so its code, text and status 400 come through under SERVER, unlike
  // the client's own AUTHENTICATION error for an unverified grant.
  expect_error(reply, "SERVER", "HUMAN_VERIFICATION_FAILED", "图形验证答案不正确");
  EXPECT_EQ(command_error(reply).at("status").as_int64(), 400);
  EXPECT_EQ(state_->services()->human_grants->size(), 0u);
}

TEST_F(SmsFlowSteps, AGrantServesOneSendOnly) {
  const std::string flow = flow_of(answer_challenge("login"));
  const auto sms = resolved_object(send(flow));
  EXPECT_EQ(keys_of(sms), (std::vector<std::string>{"challenge_id", "status", "phone_last4", "expires_at", "cooldown_seconds"}));
  EXPECT_EQ(sms.at("phone_last4").as_string(), "1111");
  EXPECT_EQ(sms.at("cooldown_seconds").as_int64(), 60);
  const auto body = last_body(FakeLogin::kSmsChallenges);
  // The send command gets nothing but the flow id, so scene, phone number and token must all come
  // from the filed grant.
  EXPECT_EQ(body.at("scene").as_string(), "login");
  EXPECT_EQ(body.at("phone_number").as_string(), kAlicePhone);
  EXPECT_TRUE(std::string(body.at("human_verification_token").as_string()).starts_with("hv-"));

  // The grant allowed three uses, but one grant serves one send.
  const auto again = send(flow);
  expect_error(again, "AUTHENTICATION", "AUTHENTICATION_FAILED", "人机验证凭证不存在或已经使用");
  EXPECT_EQ(command_error(again).at("status").as_int64(), 401);
  // Still one: the second send is refused before a request goes out.
  EXPECT_EQ(count_path(FakeLogin::kSmsChallenges), 1u);
}

TEST_F(SmsFlowSteps, AFlowIdNeverIssuedSendsNothing) {
  // A well-formed id, so the refusal comes from the lookup and not from parsing. The text is the
  // same as for a used grant.
  expect_error(send(core::Uuid::v4().value().to_string()), "AUTHENTICATION", "AUTHENTICATION_FAILED", "人机验证凭证不存在或已经使用");
  EXPECT_EQ(count_path(FakeLogin::kSmsChallenges), 0u);
}

TEST_F(SmsFlowSteps, AnExpiredGrantIsFiledThenRefusedAndGone) {
  login_->shape_grant({.expires_at = "2000-01-01T00:00:00Z"});
  const std::string flow = flow_of(answer_challenge("login"));
  ASSERT_FALSE(flow.empty());
  // An expired grant is filed all the same; its date is judged when it is sent.
  EXPECT_EQ(state_->services()->human_grants->size(), 1u);
  // The first send finds the grant, sees its date and removes it. The second finds nothing, hence
  // the other text.
  expect_error(send(flow), "AUTHENTICATION", "AUTHENTICATION_FAILED", "人机验证凭证已经过期");
  expect_error(send(flow), "AUTHENTICATION", "AUTHENTICATION_FAILED", "人机验证凭证不存在或已经使用");

  // The next accepted answer purges an expired grant that was never used.
  (void)flow_of(answer_challenge("login"));
  // The shape still gives a date in 2000, so this grant is expired too. The refused send had
  // emptied the store, and this answer brings it back to 1.
  EXPECT_EQ(state_->services()->human_grants->size(), 1u);
  login_->shape_grant({});
  (void)flow_of(answer_challenge("login"));
  // Without the purge this would be 2: the expired grant and the new one.
  EXPECT_EQ(state_->services()->human_grants->size(), 1u);
  EXPECT_EQ(count_path(FakeLogin::kSmsChallenges), 0u);
}

TEST_F(SmsFlowSteps, AGrantWithoutUsesIsRefused) {
  login_->shape_grant({.max_sms_uses = 0});
  const auto reply = answer_challenge("login");
  EXPECT_EQ(resolved_object(reply).at("remaining_uses").as_int64(), 0);
  // The grant was filed and its 0 uses reported, yet it cannot be sent. The text is the one for a
  // past date, so that message covers both cases.
  expect_error(send(flow_of(reply)), "AUTHENTICATION", "AUTHENTICATION_FAILED", "人机验证凭证已经过期");
  EXPECT_EQ(count_path(FakeLogin::kSmsChallenges), 0u);
}

TEST_F(SmsFlowSteps, AWrongCodeIsReturnedAsUnverified) {
  const auto sms = resolved_object(send(flow_of(answer_challenge("login"))));
  const std::string id(sms.at("challenge_id").as_string());
  // The command gets the id in upper case, but the request path checked below must hold it as the
  // service issued it.
  std::string upper = id;
  // The parameter is unsigned char because std::toupper is undefined for negative values other
  // than EOF.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  const auto reply = call_with("auth_sms_verify", R"({"challenge_id":")" + upper + R"(","code":" 111 "})");
  const auto verification = resolved_object(reply);
  // A wrong code is a resolved reply, not an error, and it does not use up the challenge: the
  // right code is accepted for the same id below.
  EXPECT_FALSE(verification.at("verified").as_bool());
  EXPECT_EQ(keys_of(verification), (std::vector<std::string>{"challenge_id", "verified", "phone_last4", "verified_at", "expires_at"}));
  const auto body = last_body("/api/v1/public/sms/challenges/" + id + "/verify");
  // The spaces reach the service untouched; the client does not trim the code.
  EXPECT_EQ(body.at("code").as_string(), " 111 ");
  const auto right = call_with("auth_sms_verify", R"({"challenge_id":")" + id + R"(","code":")" + std::string(FakeLogin::kSmsCode) + R"("})");
  EXPECT_TRUE(resolved_object(right).at("verified").as_bool());
}

TEST_F(SmsFlowSteps, SmsLoginWithACodeSignsIn) {
  const std::string sms_id = verified_sms("login");
  ASSERT_FALSE(sms_id.empty());
  // Braces are accepted around the id on input, but the prepare and login requests must both carry
  // the plain form.
  std::string braced = "{" + sms_id + "}";
  const auto reply = call_with("auth_sms_login", R"({"sms_challenge_id":")" + braced + R"(","device_name":"  box "})");
  const auto snapshot = resolved_object(reply);
  ASSERT_FALSE(snapshot.empty()) << reply.json;
  EXPECT_EQ(snapshot.at("auth").at("status").as_string(), "online_authenticated");
  EXPECT_EQ(snapshot.at("auth").at("session").at("user").at("username").as_string(), "alice");
  EXPECT_EQ(auth_of_state().at("mode").as_string(), "online");

  EXPECT_EQ(last_body(FakeLogin::kSmsLoginPrepare).at("sms_challenge_id").as_string(), sms_id);
  const auto body = last_body(FakeLogin::kSmsLogin);
  EXPECT_EQ(body.at("sms_challenge_id").as_string(), sms_id);
  EXPECT_EQ(body.at("device_name").as_string(), "  box ");
  // SMS login does not stop the realtime session; the routes go once the sign-in succeeded.
  EXPECT_EQ(*journal_, (Journal{"routing.clear", "realtime.start"}));
  EXPECT_TRUE(login_->refusals().empty());
}

TEST_F(SmsFlowSteps, SmsLoginChallengeFaultsUseTheDeviceSignatureTexts) {
  login_->shape_prepare({.expires_at = "2000-01-01T00:00:00Z"});
  expect_error(call_with("auth_sms_login", R"({"sms_challenge_id":")" + login_->verified_sms_challenge("login", "+86", std::string(kAlicePhone)) +
                                               R"(","device_name":"d"})"),
               "AUTHENTICATION", "AUTHENTICATION_FAILED", "设备签名Challenge已经过期");
  // Only the padding is at fault: the payload has to come as Base64URL without "=".
  login_->shape_prepare({.signing_payload = std::string("AA==")});
  expect_error(call_with("auth_sms_login", R"({"sms_challenge_id":")" + login_->verified_sms_challenge("login", "+86", std::string(kAlicePhone)) +
                                               R"(","device_name":"d"})"),
               "AGENT", "PROTOCOL_ERROR", "服务端设备签名载荷不是有效Base64URL数据");
  // Both faults show in the answer to the prepare step, so the login request must not follow.
  EXPECT_EQ(count_path(FakeLogin::kSmsLogin), 0u);
  EXPECT_TRUE(journal_->empty());
}

TEST_F(SmsFlowSteps, SmsLoginOfAnUnknownNumberIsTheServicesRefusal) {
  // The challenge is verified, so what the service refuses is the missing account and not the
  // code.
  const std::string sms_id = login_->verified_sms_challenge("login", "+86", "13700009999");
  const auto reply = call_with("auth_sms_login", R"({"sms_challenge_id":")" + sms_id + R"(","device_name":"d"})");
  expect_error(reply, "SERVER", "ACCOUNT_NOT_FOUND", "该手机号尚未注册");
  EXPECT_EQ(command_error(reply).at("status").as_int64(), 404);
  EXPECT_TRUE(journal_->empty());
}

TEST_F(SmsFlowSteps, SmsLoginRefusesWhileTheIdentityIsPurged) {
  state_->mark_identity_reset_required();
  expect_error(call_with("auth_sms_login", R"({"sms_challenge_id":")" + core::Uuid::v4().value().to_string() + R"(","device_name":"d"})"),
               "DESKTOP", "DEVICE_IDENTITY_ERROR", "当前设备身份已经清除，请重启客户端");
  // The purge mark is checked first, so the random id never reaches the service.
  EXPECT_EQ(public_requests(), 0u);
  EXPECT_TRUE(journal_->empty());
}

TEST_F(SmsFlowSteps, APublicStepWhileSignedInSendsNoTokenAndKeepsTheSession) {
  go_online();
  // Kept for its session_id: being online afterwards would not show that the session had been
  // replaced on the way.
  const auto before = state_->services()->auth_manager->session_snapshot();
  // The fake records any Authorization header on these paths as a fault (checked at tear-down).
  const std::string sms_id = verified_sms("reset_password");
  EXPECT_FALSE(sms_id.empty());
  EXPECT_TRUE(state_->is_online_mode());
  EXPECT_EQ(state_->services()->auth_manager->session_snapshot()->session_id, before->session_id);
  EXPECT_TRUE(journal_->empty());
  for (const auto& r : fake_.rest().requests()) {
    // Other requests may rightly carry the session's token, so the check is limited to public
    // paths.
    if (r.path.starts_with("/api/v1/public/")) {
      EXPECT_FALSE(r.header("authorization")) << r.path;
    }
  }
}

}  // namespace
}  // namespace vuru::desktop::test
