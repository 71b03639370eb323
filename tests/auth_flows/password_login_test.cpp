// auth_login end to end: the headless desktop against the fake service's login endpoints.

#include "core/auth_flows/sign_in.hpp"
#include "tests/auth_flows/auth_flows_fixture.hpp"

namespace vuru::desktop::test {
namespace {

using PasswordLoginTest = AuthFlowsTest;

// Runs auth_login against the fake service and follows a sign-in through its two requests, prepare
// and login, to the change of the local session. The prepare answer carries a challenge, which is
// checked before the login request sends the password and a signature. Once the service accepts,
// the old account's routes are cleared, realtime is stopped and then started again, and the
// journal records that order. Failure cases check how far the sequence got and that the earlier
// session, or the absence of one, is unchanged. The spaces around this user name are deliberate,
// so that successful logins also exercise trimming.
constexpr std::string_view kAlice = R"({"username":" alice ","password":"correct horse"})";

TEST_F(PasswordLoginTest, SignsInAndTheSessionIsOnline) {
  const auto reply = call_with("auth_login", kAlice);
  const auto snapshot = resolved_object(reply);
  ASSERT_FALSE(snapshot.empty()) << reply.json;
  EXPECT_EQ(snapshot.at("auth").at("status").as_string(), "online_authenticated");
  EXPECT_EQ(snapshot.at("auth").at("mode").as_string(), "online");
  EXPECT_EQ(snapshot.at("auth").at("session").at("user").at("username").as_string(), "alice");

  // Reads the state a second time through its own query, so the reply and the stored state are
  // checked separately.
  const auto auth = auth_of_state();
  EXPECT_EQ(auth.at("status").as_string(), "online_authenticated");
  EXPECT_EQ(auth.at("mode").as_string(), "online");
  EXPECT_TRUE(auth.at("session").at("credential_persisted").as_bool());
  EXPECT_TRUE(state_->is_online_mode());

  // Both bodies carry the trimmed user name; the second the signature over the handed-out bytes.
  EXPECT_EQ(last_body(FakeLogin::kLoginPrepare).at("username").as_string(), "alice");
  // The login body also carries data about the device, which the caller did not supply and the
  // command fills in.
  const auto body = last_body(FakeLogin::kLogin);
  EXPECT_EQ(body.at("username").as_string(), "alice");
  EXPECT_EQ(body.at("password").as_string(), "correct horse");
  EXPECT_EQ(body.at("device_name").as_string(), suggested_device_name());
  EXPECT_EQ(body.at("platform").as_string(), "linux");
  EXPECT_EQ(body.at("os_version").as_string(), core::auth_flows::os_label());
  // The fake records a refusal when a signature does not match, so an empty list means that it
  // accepted this one.
  EXPECT_TRUE(login_->refusals().empty());

  // The issued session is the one installed and stored.
  ASSERT_EQ(login_->issued_access_tokens().size(), 1u);
  // The stored refresh token must be the one the fake holds as current, otherwise a later refresh
  // would present a stale token.
  EXPECT_EQ(stored_refresh_token(), session_->current()->refresh_token);
  // The previous (empty) account's routes went, realtime was stopped, then started for the new one.
  EXPECT_EQ(*journal_, (Journal{"routing.clear", "realtime.stop", "realtime.start"}));
  EXPECT_EQ(auth_states(take_events()).back(), "online_authenticated/online");
}

TEST_F(PasswordLoginTest, AWrongSignatureIsRefusedAndShown) {
  // Affects one prepare answer, as the second login at the end of the test succeeds without any
  // reset.
  login_->substitute_next_payload();
  const auto reply = call_with("auth_login", kAlice);
  expect_error(reply, "AUTHENTICATION", "DEVICE_SIGNATURE_INVALID", "设备签名校验失败");
  const auto error = command_error(reply);
  EXPECT_EQ(error.at("status").as_int64(), 401);
  EXPECT_FALSE(error.at("retryable").as_bool());
  // The refusal is recorded at the login path, so prepare went through and the signature failed in
  // the second step.
  EXPECT_EQ(login_->refusals(), (std::vector<std::string>{"/api/v1/auth/login DEVICE_SIGNATURE_INVALID"}));

  EXPECT_EQ(auth_of_state().at("mode").as_string(), "anonymous");
  EXPECT_FALSE(state_->services()->auth_manager->session_snapshot());
  EXPECT_TRUE(journal_->empty()) << "a refused sign-in touched routing or realtime";
  // The next attempt is signed over what it is handed and succeeds.
  EXPECT_TRUE(call_with("auth_login", kAlice).resolved);
}

TEST_F(PasswordLoginTest, AFailedSignInLeavesThePreviousAccountRunning) {
  // Starts from a running session, whose id and stored token are kept for comparison after the
  // failed login.
  go_online();
  const auto before = state_->services()->auth_manager->session_snapshot();
  const auto stored = stored_refresh_token();
  ASSERT_TRUE(before);

  const auto reply = call_with("auth_login", R"({"username":"alice","password":"wrong"})");
  expect_error(reply, "AUTHENTICATION", "INVALID_CREDENTIALS", "用户名或密码错误");
  EXPECT_EQ(command_error(reply).at("status").as_int64(), 401);

  EXPECT_TRUE(journal_->empty()) << "the previous account was stopped although the sign-in failed";
  EXPECT_TRUE(state_->is_online_mode());
  EXPECT_EQ(state_->services()->auth_manager->session_snapshot()->session_id, before->session_id);
  EXPECT_EQ(stored_refresh_token(), stored);
  // No authentication event may appear either, or listeners would react to a change that did not
  // happen.
  EXPECT_TRUE(auth_states(take_events()).empty());
}

TEST_F(PasswordLoginTest, ASuccessfulSignInReplacesThePreviousAccount) {
  go_online();
  const auto reply = call_with("auth_login", kAlice);
  ASSERT_TRUE(reply.resolved) << reply.json;
  EXPECT_EQ(*journal_, (Journal{"routing.clear", "realtime.stop", "realtime.start"}));
  // The session from go_online belongs to another user name, so finding alice here proves the
  // replacement.
  EXPECT_EQ(state_->services()->auth_manager->session_snapshot()->user.username, "alice");
  EXPECT_EQ(stored_refresh_token(), session_->current()->refresh_token);
}

TEST_F(PasswordLoginTest, TheChallengeIsCheckedBeforeThePasswordIsSent) {
  // The shape's members are filled by position: algorithm, expiry, then signing payload. Members
  // left out keep their defaults.
  struct Case {
    FakeLogin::PrepareShape shape;
    std::string_view category, code, message;
  };
  // The algorithm name must match exactly, so a capital letter or a trailing space is refused and
  // quoted back unchanged. The payload must be unpadded Base64URL: "AAEC" would decode to the
  // bytes 0, 1, 2, but "AAEC=" has padding, and "a+b/" uses two characters outside that alphabet.
  const std::vector<Case> cases = {
      {{"Ed25519"}, "AGENT", "PROTOCOL_ERROR", "服务端要求了不支持的签名算法：Ed25519"},
      {{"ed25519 "}, "AGENT", "PROTOCOL_ERROR", "服务端要求了不支持的签名算法：ed25519 "},
      // The algorithm is checked before the expiry.
      {{"RSA", "2000-01-01T00:00:00Z"}, "AGENT", "PROTOCOL_ERROR", "服务端要求了不支持的签名算法：RSA"},
      {{"ed25519", "2000-01-01T00:00:00Z"}, "AUTHENTICATION", "AUTHENTICATION_FAILED", "登录Challenge已经过期，请重新登录"},
      {{"ed25519", "2099-01-01T00:00:00Z", std::string("AAEC=")}, "AGENT", "PROTOCOL_ERROR",
       "服务端登录签名载荷不是有效的Base64URL数据"},
      {{"ed25519", "2099-01-01T00:00:00Z", std::string("a+b/")}, "AGENT", "PROTOCOL_ERROR",
       "服务端登录签名载荷不是有效的Base64URL数据"},
  };
  for (const auto& c : cases) {
    login_->shape_prepare(c.shape);
    expect_error(call_with("auth_login", kAlice), c.category, c.code, c.message);
  }
  login_->shape_prepare({.omit_challenge = true});
  // The parser's detail follows a fixed opening, so the test checks the opening and the field
  // name, not the whole message.
  const auto error = command_error(call_with("auth_login", kAlice));
  EXPECT_EQ(error.at("code").as_string(), "PROTOCOL_ERROR");
  const std::string message(error.at("message").as_string());
  EXPECT_TRUE(message.starts_with("服务端成功响应不是预期的JSON结构：")) << message;
  EXPECT_NE(message.find("missing field `challenge`"), std::string::npos) << message;

  // Six shaped cases and the omitted challenge make seven prepare requests, against no login
  // request at all.
  EXPECT_EQ(count_path(FakeLogin::kLoginPrepare), cases.size() + 1);
  EXPECT_EQ(count_path(FakeLogin::kLogin), 0u) << "the password left the device";
  EXPECT_TRUE(journal_->empty());

  // An empty payload decodes to no bytes, and the signature covers the empty message.
  login_->shape_prepare({.signing_payload = std::string()});
  EXPECT_TRUE(call_with("auth_login", kAlice).resolved);
}

TEST_F(PasswordLoginTest, TheDeviceNameIsTrimmedOrSuggested) {
  ASSERT_TRUE(call_with("auth_login", R"({"username":"alice","password":"correct horse","device_name":"  my box\u3000"})").resolved);
  EXPECT_EQ(last_body(FakeLogin::kLogin).at("device_name").as_string(), "my box");
  // A blank name, null and an empty string each fall back to the suggested name, just as an absent
  // member does.
  for (const char* name : {R"("   ")", "null", R"("")"}) {
    ASSERT_TRUE(call_with("auth_login", std::string(R"({"username":"alice","password":"correct horse","device_name":)") + name + "}")
                    .resolved);
    EXPECT_EQ(last_body(FakeLogin::kLogin).at("device_name").as_string(), suggested_device_name()) << name;
  }
}

TEST_F(PasswordLoginTest, APasswordOfSpacesIsSentAsTyped) {
  // The account's real password is two spaces. Trimming it as the user name is trimmed would leave
  // it empty and the login would fail.
  login_->add_account({"bob", "  ", "+86", "13900002222"});
  ASSERT_TRUE(call_with("auth_login", R"({"username":"bob","password":"  "})").resolved);
  EXPECT_EQ(last_body(FakeLogin::kLogin).at("password").as_string(), "  ");
}

TEST_F(PasswordLoginTest, APurgedIdentityRefusesWithoutARequest) {
  state_->mark_identity_reset_required();
  const auto reply = call_with("auth_login", kAlice);
  expect_error(reply, "DESKTOP", "DEVICE_IDENTITY_ERROR", "当前设备身份已经清除，请重启客户端");
  // The refusal comes even before prepare, so no request leaves a device whose identity is marked
  // for reset.
  EXPECT_EQ(public_requests(), 0u);
  EXPECT_TRUE(journal_->empty());
}

TEST_F(PasswordLoginTest, ARouteClearingFailureStopsNothing) {
  go_online();
  // Makes the first step of the account switch fail. The text reaches the caller unchanged, under
  // the code INVALID_CONFIG.
  routing_->clear_failure = "清空旧账号 PAC 域名失败：磁盘已满";
  expect_error(call_with("auth_login", kAlice), "VALIDATION", "INVALID_CONFIG", "清空旧账号 PAC 域名失败：磁盘已满");
  // The journal ends at the clearing attempt: realtime was not stopped, so the earlier account
  // keeps running.
  EXPECT_EQ(*journal_, (Journal{"routing.clear"}));
  EXPECT_TRUE(state_->is_online_mode());
  EXPECT_NE(state_->services()->auth_manager->session_snapshot()->user.username, "alice");
}

TEST_F(PasswordLoginTest, AServiceOutOfReachIsANetworkError) {
  // The queued answer takes the place of the fake's normal prepare answer and drops the
  // connection.
  fake_.rest().enqueue({"POST", std::string(FakeLogin::kLoginPrepare)}, FakeAnswer::dropped());
  const auto reply = call_with("auth_login", kAlice);
  expect_error(reply, "NETWORK", "HTTP_REQUEST_FAILED", "无法连接 Vexlin Vuru Server，请检查网络后重试");
  // Unlike refused credentials or signatures, a lost connection may pass, so this error is marked
  // retryable.
  EXPECT_TRUE(command_error(reply).at("retryable").as_bool());
  EXPECT_TRUE(journal_->empty());
}

TEST_F(PasswordLoginTest, ATokenResponseForAnotherInstallationIsRefused) {
  FakeSession::Issue issue;
  // A fresh random id cannot match this installation, while the rest of the token response comes
  // from the fake's own session.
  issue.installation_id = core::Uuid::v4().value().to_string();
  const auto pair = session_->sign_in();
  fake_.rest().enqueue({"POST", std::string(FakeLogin::kLogin)}, FakeAnswer::json(session_->token_response_json(pair, issue)));
  expect_error(call_with("auth_login", kAlice), "AGENT", "PROTOCOL_ERROR", "服务端返回的设备安装实例与当前设备不一致");
  EXPECT_TRUE(journal_->empty());
  EXPECT_FALSE(state_->services()->auth_manager->session_snapshot());
}

TEST_F(PasswordLoginTest, TwoLoginsRunOneAfterTheOther) {
  // Uses invoke with the request wrapper written out, because call_with returns a finished reply
  // and the second login would start too late to overlap the first.
  const std::size_t first = desktop_.invoke("auth_login", std::string(R"({"request":)") + std::string(kAlice) + "}");
  const std::size_t second = desktop_.invoke("auth_login", std::string(R"({"request":)") + std::string(kAlice) + "}");
  run_until([&] { return desktop_.reply(first).has_value() && desktop_.reply(second).has_value(); });
  EXPECT_TRUE(desktop_.reply(first)->resolved) << desktop_.reply(first)->json;
  EXPECT_TRUE(desktop_.reply(second)->resolved) << desktop_.reply(second)->json;
  // The second login goes through the full switch again, although the same user is already signed
  // in.
  EXPECT_EQ(*journal_, (Journal{"routing.clear", "realtime.stop", "realtime.start", "routing.clear", "realtime.stop",
                                "realtime.start"}));
  // Not interleaved: prepare, login, prepare, login.
  std::vector<std::string> order;
  // Other requests may lie between the logins, so the list is filtered to the two login paths
  // before the order is compared.
  for (const auto& r : fake_.rest().requests()) {
    if (r.path == FakeLogin::kLoginPrepare || r.path == FakeLogin::kLogin) order.push_back(r.path);
  }
  EXPECT_EQ(order, (std::vector<std::string>{std::string(FakeLogin::kLoginPrepare), std::string(FakeLogin::kLogin),
                                             std::string(FakeLogin::kLoginPrepare), std::string(FakeLogin::kLogin)}));
}

}  // namespace
}  // namespace vuru::desktop::test
