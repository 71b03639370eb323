// The phone and password commands over their context: the exact paths and bodies they send, their
// identifier checks, and how they read the service's answers.

#include "tests/account/account_context_fixture.hpp"

namespace vuru::desktop::test {
namespace {

// Checks the phone and password commands by setting the fake service's answer for a path, calling
// the command, and comparing the recorded body and the reply text. Ids are parsed and rewritten in
// one form, while numbers, codes and passwords go out as typed. Answers are read strictly: unknown
// members are dropped, and a missing or ill-typed required one becomes PROTOCOL_ERROR. The three
// sample answers are shared by the tests, and this one spells its id in capitals to show the
// rewriting.
constexpr std::string_view kChallenge =
    R"({"challenge_id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","status":"sent","phone_last4":"2222","expires_at":"2099-01-01T00:00:00Z","cooldown_seconds":60})";
// The id has no hyphens and verified_at has an offset, both of which the verify command has to
// accept in an answer.
constexpr std::string_view kVerification =
    R"({"challenge_id":"6f9619ff8b86d011b42d00c04fc964ff","verified":true,"phone_last4":"2222","verified_at":"2024-01-01T00:00:00+08:00","expires_at":"2099-01-01T00:00:00Z"})";
// The extra member must not reach the reply. current_session_retained is false, yet the bind and
// change test expects the local session to remain.
constexpr std::string_view kMutation =
    R"({"status":"bound","country_code":"+86","phone_last4":"2222","masked_phone":"139****2222","revoked_sessions":2,"current_session_retained":false,"extra":1})";

// These commands are refused while offline, so every test here starts signed in.
class PhonePasswordTest : public AccountContextTest {
 protected:
  void SetUp() override {
    AccountContextTest::SetUp();
    go_online();
  }
};

// country_code, phone_last4 and masked_phone may be left out and come back as null. bound_at may
// be null but not absent: the second answer lacks it and is a protocol error.
TEST_F(PhonePasswordTest, PhoneReadPassesMembersThrough) {
  fake_.rest().answer({"GET", std::string(FakeAccount::kPhone)},
                      FakeAnswer::json(R"({"status":"unbound","bound":false,"verified_at":null,"bound_at":null})"));
  const auto reply = call("account_phone_get");
  ASSERT_TRUE(reply.resolved) << reply.json;
  EXPECT_EQ(reply.json,
            R"({"status":"unbound","bound":false,"country_code":null,"phone_last4":null,"masked_phone":null,"verified_at":null,"bound_at":null})");
  fake_.rest().answer({"GET", std::string(FakeAccount::kPhone)}, FakeAnswer::json(R"({"status":"x","bound":true,"verified_at":null})"));
  EXPECT_EQ(code_of(call("account_phone_get")), "PROTOCOL_ERROR");
}

TEST_F(PhonePasswordTest, SmsChallengeAndVerification) {
  fake_.rest().answer({"POST", std::string(FakeAccount::kPhoneSms)}, FakeAnswer::json(std::string(kChallenge)));
  // The empty country code and the spaces around the number pass through untouched; judging them
  // is left to the service.
  const auto created = call("account_phone_sms_create",
                            R"({"request":{"scene":"change_phone","country_code":"","phone_number":" 139 "}})");
  ASSERT_TRUE(created.resolved) << created.json;
  EXPECT_EQ(created.value().at("challenge_id").as_string(), "6f9619ff-8b86-d011-b42d-00c04fc964ff");
  EXPECT_EQ(last("POST", FakeAccount::kPhoneSms)->body, R"({"scene":"change_phone","country_code":"","phone_number":" 139 "})");
  // Scenes must match exactly: a capital letter, a leading space, an empty text and an unsupported
  // name are refused alike.
  for (const char* scene : {"Bind_phone", " bind_phone", "", "login"}) {
    const auto refused = call("account_phone_sms_create", std::string(R"({"request":[")") + scene + R"(","+86","1"]})");
    expect_error(refused, "VALIDATION", "ACCOUNT_PHONE_SCENE_INVALID", "手机号操作场景无效");
  }
  // Still the one request from the valid call, so the four refused scenes were stopped before
  // sending.
  EXPECT_EQ(account_->requests("POST", FakeAccount::kPhoneSms).size(), 1u);

  // The id is part of the path in its lower-case, hyphenated form. The three spellings below, in
  // braces, with a urn prefix and without hyphens, must all reach this one path.
  const std::string verify_path = std::string(FakeAccount::kPhoneSms) + "/6f9619ff-8b86-d011-b42d-00c04fc964ff/verify";
  fake_.rest().answer({"POST", verify_path}, FakeAnswer::json(std::string(kVerification)));
  for (const char* id : {"{6F9619FF-8B86-D011-B42D-00C04FC964FF}", "urn:uuid:6f9619ff-8b86-d011-b42d-00c04fc964ff",
                         "6F9619FF8B86D011B42D00C04FC964FF"}) {
    const auto verified = call("account_phone_sms_verify",
                               std::string(R"({"request":{"challenge_id":")") + id + R"(","code":""}})");
    ASSERT_TRUE(verified.resolved) << id << ": " << verified.json;
    // The id travels in the path alone, and an empty code is sent as it is.
    EXPECT_EQ(last("POST", verify_path)->body, R"({"code":""})");
  }
  const auto bad = call("account_phone_sms_verify", R"({"request":{"challenge_id":"abc","code":"1"}})");
  expect_error(bad, "VALIDATION", "INVALID_UUID", "challenge_id不是有效UUID");
  // The nil UUID is well formed and therefore accepted; the check is about the form of the id, not
  // about whether the challenge exists.
  const std::string nil_path = std::string(FakeAccount::kPhoneSms) + "/00000000-0000-0000-0000-000000000000/verify";
  fake_.rest().answer({"POST", nil_path}, FakeAnswer::json(std::string(kVerification)));
  EXPECT_TRUE(call("account_phone_sms_verify",
                   R"({"request":{"challenge_id":"00000000-0000-0000-0000-000000000000","code":"1"}})").resolved);
}

TEST_F(PhonePasswordTest, BindAndChangeSendTheParsedChallenge) {
  fake_.rest().answer({"POST", std::string(FakeAccount::kPhoneBind)}, FakeAnswer::json(std::string(kMutation)));
  fake_.rest().answer({"POST", std::string(FakeAccount::kPhoneChange)}, FakeAnswer::json(std::string(kMutation)));
  // Binding takes no password: the current_password given here must be missing from the body.
  const auto bound = call("account_phone_bind",
                          R"({"request":{"sms_challenge_id":"00000000-0000-0000-0000-000000000000","current_password":"x"}})");
  ASSERT_TRUE(bound.resolved) << bound.json;
  EXPECT_EQ(last("POST", FakeAccount::kPhoneBind)->body, R"({"sms_challenge_id":"00000000-0000-0000-0000-000000000000"})");
  EXPECT_EQ(bound.json,
            R"({"status":"bound","country_code":"+86","phone_last4":"2222","masked_phone":"139****2222","revoked_sessions":2,"current_session_retained":false})");

  // In array form the password comes first and the challenge second, the order in which the body
  // lists them.
  const auto changed = call("account_phone_change", R"({"request":["","6F9619FF8B86D011B42D00C04FC964FF"]})");
  ASSERT_TRUE(changed.resolved) << changed.json;
  EXPECT_EQ(last("POST", FakeAccount::kPhoneChange)->body,
            R"({"current_password":"","sms_challenge_id":"6f9619ff-8b86-d011-b42d-00c04fc964ff"})");
  // The session stays as it was.
  EXPECT_TRUE(auth_->session_snapshot());

  // Both commands name the faulty member in the message, and the count below shows that the bad
  // bind was not sent.
  for (const char* command : {"account_phone_bind", "account_phone_change"}) {
    const auto bad = call(command, R"({"request":{"sms_challenge_id":"abc","current_password":"p"}})");
    expect_error(bad, "VALIDATION", "INVALID_UUID", "sms_challenge_id不是有效UUID");
  }
  EXPECT_EQ(account_->requests("POST", FakeAccount::kPhoneBind).size(), 1u);
  // An array longer than the two members is refused rather than cut short.
  EXPECT_FALSE(call("account_phone_change", R"({"request":["a","b","c"]})").resolved);

  // Here masked_phone is null, which the phone read tolerates but this command reports as a
  // protocol error.
  fake_.rest().answer({"POST", std::string(FakeAccount::kPhoneBind)},
                      FakeAnswer::json(R"({"status":"b","country_code":"+86","phone_last4":"1","masked_phone":null,"revoked_sessions":0,"current_session_retained":true})"));
  EXPECT_EQ(code_of(call("account_phone_bind", R"({"request":["00000000-0000-0000-0000-000000000000"]})")), "PROTOCOL_ERROR");
}

TEST_F(PhonePasswordTest, PasswordChangeSendsBothTextsAsTyped) {
  // 4294967295 is the largest unsigned 32-bit value and must survive unchanged; the -1 at the end
  // of the test falls outside the range and is refused.
  fake_.rest().answer({"POST", std::string(FakeAccount::kPasswordChange)},
                      FakeAnswer::json(R"({"status":"changed","revoked_sessions":4294967295,"current_session_retained":true})"));
  // Spaces can be part of a password, so " old " is not trimmed, and the empty new password is
  // left for the service to judge.
  const auto changed = call("account_password_change", R"({"request":[" old ",""]})");
  ASSERT_TRUE(changed.resolved) << changed.json;
  EXPECT_EQ(changed.json, R"({"status":"changed","revoked_sessions":4294967295,"current_session_retained":true})");
  EXPECT_EQ(last("POST", FakeAccount::kPasswordChange)->body, R"({"current_password":" old ","new_password":""})");

  // An argument error never echoes what was typed.
  const auto wrong_type = call("account_password_change", R"({"request":{"current_password":123456789,"new_password":"n"}})");
  EXPECT_FALSE(wrong_type.resolved);
  EXPECT_EQ(wrong_type.json.find("123456789"), std::string::npos) << wrong_type.json;
  // Fails in another way than the wrong type above: the array is one member short, and its error
  // must not quote the member that was there.
  const auto short_array = call("account_password_change", R"({"request":["secret-one"]})");
  EXPECT_FALSE(short_array.resolved);
  EXPECT_EQ(short_array.json.find("secret-one"), std::string::npos) << short_array.json;

  fake_.rest().answer({"POST", std::string(FakeAccount::kPasswordChange)},
                      FakeAnswer::json(R"({"status":"changed","revoked_sessions":-1,"current_session_retained":true})"));
  EXPECT_EQ(code_of(call("account_password_change", R"({"request":["a","b"]})")), "PROTOCOL_ERROR");
}

}  // namespace
}  // namespace vuru::desktop::test
