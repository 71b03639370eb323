// The profile commands through the desktop driver: over the state, the profile of the sign-in and
// the answer that arrives after a logout; over their contexts, the update's body and checks and
// the guards of every account command.

#include "tests/account/account_context_fixture.hpp"
#include "tests/account/account_fixture.hpp"

namespace vuru::desktop::test {
namespace {

// Follows the profile from sign-in through updates to logout, and checks that each stage leaves
// the right state, events and requests. A fetched or updated profile is kept in the state and
// published as one profile_state event, whereas a failed fetch keeps the earlier profile and
// warns. Update tests look at the PATCH body, or at its absence when a check refuses the input.
// Tests on AccountTest use the full state and its events; those on AccountContextTest look at
// replies and requests. Events have to be drained with take_events before a step whose events are
// counted.
std::string upper(std::string text) {
  // std::toupper is undefined for negative values other than EOF, so the char is made unsigned
  // first; bytes of UTF-8 text would otherwise be negative where char is signed.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST_F(AccountTest, SignInFillsTheProfile) {
  account_->answer_profile(5);
  go_online();  // takes the start's events away, so restore once more to see them
  // Reading the profile publishes it again, which supplies the event that go_online had already
  // taken away.
  ASSERT_TRUE(call("account_profile_get").resolved);
  const auto events = take_events();
  const auto published = of_kind(events, events::EventKind::profile_state);
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].payload.at("user_id").as_string(), session_->user_id());

  const auto snapshot = call("app_get_state").value();
  const auto& profile = snapshot.at("profile").as_object();
  EXPECT_EQ(profile.at("user_id").as_string(), session_->user_id());
  // Holds if the id contains a lower-case letter, so the equality above also proves that the
  // profile's id is not shown in capitals.
  EXPECT_NE(upper(session_->user_id()), session_->user_id());
  EXPECT_EQ(profile.at("profile_revision").to_number<std::uint64_t>(), 5u);
  // Times keep their offsets; members the service left out are null.
  EXPECT_EQ(profile.at("created_at").as_string(), "2024-01-01T08:00:00+08:00");
  EXPECT_EQ(profile.at("updated_at").as_string(), "2024-02-01T00:00:00.12Z");
  EXPECT_TRUE(profile.at("email").is_null());
}

TEST_F(AccountTest, ActivationStoresTheProfileOrWarns) {
  account_->answer_profile(3);
  // Leaves a saved credential for auth_restore to sign in with; this test avoids go_online because
  // that would take the start's events away.
  store_signed_in_credential();
  ASSERT_TRUE(call("auth_restore").resolved);
  auto events = take_events();
  EXPECT_EQ(of_kind(events, events::EventKind::profile_state).size(), 1u);
  EXPECT_TRUE(notifications(events).empty());
  ASSERT_TRUE(state_->profile());
  EXPECT_EQ(state_->profile()->profile_revision, 3u);

  // An empty object lacks the required members, so the fetch fails on reading the answer although
  // the request itself succeeds.
  fake_.rest().answer({"GET", std::string(FakeAccount::kProfile)}, FakeAnswer::json("{}"));
  call("auth_restore");
  events = take_events();
  EXPECT_TRUE(of_kind(events, events::EventKind::profile_state).empty());
  const auto warnings = notifications(events);
  // The failed profile fetch does not undo the sign-in: it yields one warning and no profile
  // event.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("warning PROFILE_SYNC_FAILED 账号已登录，但个人资料暂未同步：")) << warnings[0];
  // The failed refresh leaves the first profile.
  EXPECT_EQ(state_->profile()->profile_revision, 3u);
}

TEST_F(AccountTest, UnsetFieldsSendTheRevisionAlone) {
  account_->answer_profile(5);
  go_online();
  // An unset field is left out of the body altogether, and the value 9, which would be wrong for a
  // name, is ignored. A state may also be written as an array, as gender shows.
  const auto reply = call("account_profile_update", R"({"request":{"expected_profile_revision":5,
      "name":{"state":"unset","value":9},"nickname":{"state":"unset"},"gender":["unset"],"email":{"state":"unset"}}})");
  ASSERT_TRUE(reply.resolved) << reply.json;
  EXPECT_EQ(last("PATCH", FakeAccount::kProfile)->body, R"({"expected_profile_revision":5})");
  EXPECT_EQ(reply.value().at("profile_revision").to_number<std::uint64_t>(), 6u);
  EXPECT_EQ(of_kind(take_events(), events::EventKind::profile_state).size(), 1u);
  // The answer to the update replaces the stored profile without a further read.
  EXPECT_EQ(state_->profile()->profile_revision, 6u);
}

TEST_F(AccountContextTest, TextsAreTrimmedAndBlankNamesClear) {
  account_->answer_profile(5);
  go_online();
  const auto reply = call("account_profile_update", R"({"request":[7,{"state":"value","value":"   "},
      {"state":"value","value":"\u3000Nick "},{"state":"null"},{"state":"value","value":" a@b.cn "}]})");
  ASSERT_TRUE(reply.resolved) << reply.json;
  EXPECT_EQ(last("PATCH", FakeAccount::kProfile)->body,
            R"({"expected_profile_revision":7,"name":null,"nickname":"Nick","gender":null,"email":"a@b.cn"})");
}

TEST_F(AccountContextTest, UpdateChecksComeInOrderAndSendNothing) {
  account_->answer_profile(5);
  go_online();
  const std::string long_name(129, 'x');
  // Each of these characters takes three bytes in UTF-8, so the name has 128 characters in 384
  // bytes. It passes at the end of the test, which shows that the limit counts characters.
  const std::string cjk_128 = [] {
    std::string s;
    for (int i = 0; i < 128; ++i) s += "名";
    return s;
  }();
  struct Case {
    std::string request;
    std::string code;
    std::string message;
  };
  // The pieces are pasted in as raw JSON, so a case can give a field a value of the wrong kind,
  // such as a number for the gender.
  const auto req = [](std::string revision, std::string name, std::string nickname, std::string gender,
                      std::string email) {
    return R"({"request":{"expected_profile_revision":)" + revision + R"(,"name":)" + name + R"(,"nickname":)" +
           nickname + R"(,"gender":)" + gender + R"(,"email":)" + email + "}}";
  };
  const std::string unset = R"({"state":"unset"})";
  const auto text = [](const std::string& v) { return R"({"state":"value","value":")" + v + R"("})"; };
  // Cases with several faults fix the order of the checks: revision 0 wins over the long name, the
  // long name wins over the bad address, and the bad address wins over gender 5. Swapping checks
  // in the service would change which code the user sees.
  const std::vector<Case> cases = {
      {req("0", text(long_name), unset, unset, text("bad")), "PROFILE_REVISION_INVALID", "Profile Revision 无效"},
      {req("5", text(long_name), unset, unset, text("bad")), "PROFILE_FIELD_TOO_LONG", "姓名不能超过 128 个字符"},
      {req("5", text(cjk_128 + "x"), unset, unset, unset), "PROFILE_FIELD_TOO_LONG", "姓名不能超过 128 个字符"},
      {req("5", unset, text(std::string(65, 'n')), unset, unset), "PROFILE_FIELD_TOO_LONG", "昵称不能超过 64 个字符"},
      {req("5", unset, unset, R"({"state":"value","value":5})", text("bad")), "PROFILE_EMAIL_INVALID", "邮箱格式无效"},
      {req("5", unset, unset, R"({"state":"value","value":5})", unset), "PROFILE_GENDER_INVALID", "性别字段不在支持范围内"},
      {req("5", unset, unset, R"({"state":"value","value":0})", unset), "PROFILE_GENDER_INVALID", "性别字段不在支持范围内"},
      {req("5", unset, unset, unset, text("a@b@c.cn")), "PROFILE_EMAIL_INVALID", "邮箱格式无效"},
      {req("5", unset, unset, unset, text("a@.cn")), "PROFILE_EMAIL_INVALID", "邮箱格式无效"},
      {req("5", unset, unset, unset, text("a@cn")), "PROFILE_EMAIL_INVALID", "邮箱格式无效"},
      {req("5", unset, unset, unset, text("a b@c.cn")), "PROFILE_EMAIL_INVALID", "邮箱格式无效"},
  };
  for (const auto& c : cases) {
    const auto reply = call("account_profile_update", c.request);
    expect_error(reply, "ACCOUNT_PROFILE", c.code, c.message);
  }
  // Counted over the whole table, before the valid update below sends the first PATCH.
  EXPECT_TRUE(account_->requests("PATCH", FakeAccount::kProfile).empty());

  // Exactly at the limits, and an address with nothing before the at sign, pass.
  ASSERT_TRUE(call("account_profile_update", req("5", text(cjk_128), unset, unset, text("@b.cn"))).resolved);
}

TEST_F(AccountContextTest, ArgumentErrorsComeFromTheShell) {
  account_->answer_profile(5);
  go_online();
  // email is left out completely, which is an error; a field that should stay as it is must say so
  // with the state "unset".
  const auto missing = call("account_profile_update",
                            R"({"request":{"expected_profile_revision":5,"name":{"state":"unset"},"nickname":{"state":"unset"},"gender":{"state":"unset"}}})");
  EXPECT_FALSE(missing.resolved);
  EXPECT_NE(missing.json.find("missing field `email`"), std::string::npos) << missing.json;
  // Clearing a field has its own state, "null"; a state of "value" with a null value is refused
  // instead of being read as clearing.
  const auto null_value = call("account_profile_update",
                               R"({"request":{"expected_profile_revision":5,"name":{"state":"value","value":null},"nickname":{"state":"unset"},"gender":{"state":"unset"},"email":{"state":"unset"}}})");
  EXPECT_FALSE(null_value.resolved);
  // Argument errors arrive as a plain string, not as the object with category and code that the
  // commands' own checks return.
  EXPECT_TRUE(null_value.value().is_string()) << null_value.json;
}

TEST_F(AccountTest, AProfileAnswerAfterLogoutIsDropped) {
  account_->answer_profile(5);
  go_online();
  // The late answer is valid and carries revision 9, so the session's end is the one reason to
  // drop it.
  account_->delay_next_profile_get(std::chrono::milliseconds(3000), 9);
  // invoke returns at once with a number for the reply, whereas call would wait for it and leave
  // no moment to log out.
  const std::size_t pending = desktop_.invoke("account_profile_get");
  // The request has reached the service; the session ends while its answer is held back.
  run_until([&] { return account_->requests("GET", FakeAccount::kProfile).size() >= 2; });
  // Logging out before the held answer arrives is the point of the test; had the answer come
  // first, the command would have succeeded.
  session_->answer_logout();
  const auto out = call("auth_logout");
  ASSERT_TRUE(out.resolved) << out.json;
  // Clears the events of the logout, so that the check further down sees what the late answer
  // causes.
  take_events();
  run_until([&] { return desktop_.reply(pending).has_value(); });
  const auto reply = *desktop_.reply(pending);
  // The caller gets an authentication error instead of the profile, and the state must keep its
  // null profile.
  expect_error(reply, "AUTHENTICATION", "AUTHENTICATION_FAILED", "当前没有有效登录Session");
  EXPECT_TRUE(of_kind(take_events(), events::EventKind::profile_state).empty());
  EXPECT_TRUE(call("app_get_state").value().at("profile").is_null());
}

TEST_F(AccountContextTest, OfflineCommandsGetTheirModulesText) {
  // The text depends on the group: one for profile and avatar, one for password and phone, one for
  // legal. legal_public_documents is not in the table because it works without a session.
  const std::vector<std::pair<std::string, std::string>> guarded = {
      {"account_profile_get", "个人资料操作需要连接 Server"},
      {"account_profile_update", "个人资料操作需要连接 Server"},
      {"account_avatar_upload", "个人资料操作需要连接 Server"},
      {"account_avatar_content", "个人资料操作需要连接 Server"},
      {"account_password_change", "该操作需要连接Server"},
      {"account_phone_get", "该操作需要连接Server"},
      {"account_phone_sms_create", "该操作需要连接Server"},
      {"account_phone_sms_verify", "该操作需要连接Server"},
      {"account_phone_bind", "该操作需要连接Server"},
      {"account_phone_change", "该操作需要连接Server"},
      {"legal_requirements", "法律签署需要连接Server"},
      {"legal_accept", "法律签署需要连接Server"},
  };
  // One payload serves all the commands, each taking the members it knows. Revision 0, the data
  // "!" and the ids "abc" would fail the commands' own checks, so getting the offline error proves
  // that the guard runs before them.
  const std::string payload = R"({"scene":"all","request":{
      "expected_profile_revision":0,"name":{"state":"unset"},"nickname":{"state":"unset"},"gender":{"state":"unset"},
      "email":{"state":"unset"},"data_base64":"!","mime_type":"","current_password":"p","new_password":"q",
      "scene":"all","country_code":"+86","phone_number":"1","challenge_id":"abc","code":"1","sms_challenge_id":"abc",
      "documents":[]}})";
  const std::size_t sent = fake_.rest().requests().size();
  for (const auto& [command, message] : guarded) {
    const auto reply = call(command, payload);
    ASSERT_FALSE(reply.resolved) << command << ": " << reply.json;
    const auto v = reply.value();
    EXPECT_EQ(v.at("category").as_string(), "OFFLINE_ACCESS") << command;
    EXPECT_EQ(v.at("code").as_string(), "ONLINE_AUTHENTICATION_REQUIRED") << command;
    EXPECT_EQ(v.at("message").as_string(), message) << command;
    // Marked as retryable because the same call can succeed once the user is online; status is
    // null as no HTTP answer was involved.
    EXPECT_TRUE(v.at("retryable").as_bool()) << command;
    EXPECT_TRUE(v.at("status").is_null()) << command;
  }
  // Counts the requests to every path, so a guarded command that sent anything to the service
  // would be noticed.
  EXPECT_EQ(fake_.rest().requests().size(), sent);
}

}  // namespace
}  // namespace vuru::desktop::test
