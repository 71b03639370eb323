/*
 * Checks that logging out forgets the session whatever the service answers, and which failures the
 * caller gets to see. The fixture tests run the manager's logout against the fake service, a
 * closed port or a failing credential store, and then look at the session, the store and the
 * request log. The last test feeds choose_logout_outcome directly with combined results of
 * stopping the runtime, clearing the routes and ending the session, to fix which of them wins.
 */
#include "core/auth/session_flows.hpp"

#include <gtest/gtest.h>

#include "tests/auth/auth_test_support.hpp"

namespace vuru::core::auth::test {
namespace {

class LogoutTest : public AuthTest {
 protected:
  // The token is issued to expire 30 seconds after the fixture's starting clock, and the clock
  // moves a year ahead only after the sign-in. A logout that insisted on a valid token would have
  // to refresh first, and the tests would see that.
  void SetUp() override {
    AuthTest::SetUp();
    sign_in({"2030-01-01T00:00:30Z"});
    // The access token is long expired by the time the user logs out.
    now_ = Timestamp::parse_rfc3339("2031-01-01T00:00:00Z").value();
  }
};

// Whatever the service answers, the session is forgotten and the credential deleted; what the
// logout reports depends on the answer.
TEST_F(LogoutTest, ServiceAnswersDecideTheOutcomeButNeverTheLocalClearing) {
  struct Case {
    std::string name;
    FakeAnswer answer;
    bool succeeds;
  };
  std::vector<Case> cases;
  cases.push_back({"accepted", FakeAnswer::empty(204), true});
  cases.push_back({"session already ended", FakeAnswer::json(R"({"code":"ACCESS_TOKEN_EXPIRED"})", 401), true});
  cases.push_back({"401 without a code", FakeAnswer::empty(401), true});
  // An unavailable service counts as success, while the plain 500 below is reported.
  cases.push_back({"service unavailable", FakeAnswer::empty(503), true});
  cases.push_back({"server error", FakeAnswer::json(R"({"code":"INTERNAL","message":"boom"})", 500), false});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case uses the session from SetUp. Each later one finds it cleared by the logout
    // before, so it signs in again with the clock set back and then moved past the expiry.
    if (!auth_->session_snapshot()) {
      now_ = Timestamp::parse_rfc3339("2030-01-01T00:00:00Z").value();
      sign_in({"2030-01-01T00:00:30Z"});
      now_ = Timestamp::parse_rfc3339("2031-01-01T00:00:00Z").value();
    }
    // Taken before the logout, to compare with the header that was sent.
    const std::string token = session_.current()->access_token;
    // Without a stored secret here, its absence after the logout would prove nothing.
    ASSERT_TRUE(stored_secret());
    fake_.rest().enqueue({"POST", "/api/v1/auth/logout"}, c.answer);
    auto outcome = run_to_completion(auth_->logout());
    EXPECT_EQ(outcome.has_value(), c.succeeds);
    if (!c.succeeds) {
      EXPECT_EQ(api_error(outcome.error())->status, 500);
    }
    EXPECT_FALSE(auth_->session_snapshot());
    EXPECT_FALSE(stored_secret());
    const auto log = fake_.rest().requests();
    // Guards the calls to back(), which are undefined on an empty log.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().path, "/api/v1/auth/logout");
    EXPECT_EQ(log.back().header("authorization"), "Bearer " + token) << "sent even though expired";
    EXPECT_TRUE(log.back().body.empty());
  }
  // No case refreshed the expired token just to log out with it.
  EXPECT_TRUE(session_.refresh_requests().empty());
}

TEST_F(LogoutTest, UnreachableServiceStillClearsEverything) {
  // The fixture's manager points at the running fake, so this test builds its own against a port
  // that refuses connections and hands it a token pair directly.
  const std::uint16_t closed = vuru::test::closed_loopback_port();
  auto env = environment_for("http://127.0.0.1:" + std::to_string(closed));
  ASSERT_TRUE(env);
  auto manager = AuthManager::create(std::move(env).value(), identity_, facility_);
  ASSERT_TRUE(manager);
  auto response = TokenResponse::from_json(session_.token_response_json({"a", "r"}));
  ASSERT_TRUE(run_to_completion((*manager)->accept_token_response(std::move(response).value())));
  auto outcome = run_to_completion((*manager)->logout());
  // A failed connection is treated like the 503 above: the user is logged out all the same.
  EXPECT_TRUE(outcome) << outcome.error().display();
  EXPECT_FALSE((*manager)->session_snapshot());
}

// Success means the stored refresh credential is gone: a failed deletion is reported even when the
// service call failed on the network, and even when nobody was online.
TEST_F(LogoutTest, FailedCredentialDeletionIsNeverReportedAsSuccess) {
  fake_.rest().enqueue({"POST", "/api/v1/auth/logout"}, FakeAnswer::empty(503));
  // The failure applies to one removal only, so it is armed again for the second half. The queued
  // 503 would be a success on its own, which leaves the storage error as the only one to report.
  facility_->fail_next_remove_for_test({platform::StoreErrorKind::failed, "keyring refused"});
  auto outcome = run_to_completion(auth_->logout());
  ASSERT_FALSE(outcome);
  EXPECT_NE(outcome.error().get_if<errors::SecureStorage>(), nullptr);
  EXPECT_FALSE(auth_->session_snapshot());
  EXPECT_TRUE(stored_secret()) << "the fixture's failure left it behind";

  // Offline logout: the session ending is clear_session; its storage failure still counts.
  facility_->fail_next_remove_for_test({platform::StoreErrorKind::failed, "keyring refused"});
  // The fields are the runtime's stop, the route failure text, the result of ending the session
  // and whether the client was online. Here the third comes from clear_session and the flag is
  // false.
  LogoutResults offline{CoreResult<void>{}, std::nullopt, run_to_completion(auth_->clear_session()), false};
  auto chosen = choose_logout_outcome(std::move(offline));
  ASSERT_FALSE(chosen);
  EXPECT_NE(chosen.error().get_if<errors::SecureStorage>(), nullptr);
}

TEST_F(LogoutTest, NoSessionHeldSendsNothing) {
  ASSERT_TRUE(run_to_completion(auth_->clear_session()));
  // Put in the store after the session is cleared, so the manager holds no access token to send,
  // yet the logout must still delete the entry.
  store_refresh_token("stray");
  auto outcome = run_to_completion(auth_->logout());
  EXPECT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(count("POST", "/api/v1/auth/logout"), 0u);
  EXPECT_FALSE(stored_secret());
}

// The rules in order: a runtime error, then a route failure, then the session result. For that
// last one the kind of error and the online flag decide: a 500 counts only while online, a 503 is
// ignored, and a storage error counts even offline.
TEST(LogoutOutcome, FirstApplicableRuleWins) {
  const CoreError runtime = CoreError::control_terminated("agent did not stop");
  const CoreError server = CoreError::api(500, "INTERNAL", "boom");
  const CoreError transient = CoreError::api(503, "HTTP_503", "unavailable");
  const CoreError storage = CoreError::secure_storage("keyring refused");
  struct Case {
    std::string name;
    LogoutResults results;
    std::optional<CoreError::Kind> expected;  // nothing: success
    std::string message;
  };
  std::vector<Case> cases;
  // All three failures are set at once, so only the order of the rules can pick the runtime's.
  cases.push_back({"runtime before routes", {runtime, "路由失败", server, true}, CoreError::Kind::ControlTerminated, ""});
  cases.push_back({"routes as InvalidConfig", {{}, "清空旧账号 PAC 域名失败：x", server, true}, CoreError::Kind::InvalidConfig,
                   "清空旧账号 PAC 域名失败：x"});
  cases.push_back({"server error while online", {{}, std::nullopt, server, true}, CoreError::Kind::Api, ""});
  // Same results as the case before except for the flag, which alone turns the error into success.
  cases.push_back({"server error while offline", {{}, std::nullopt, server, false}, std::nullopt, ""});
  cases.push_back({"transient while online", {{}, std::nullopt, transient, true}, std::nullopt, ""});
  cases.push_back({"storage while offline", {{}, std::nullopt, storage, false}, CoreError::Kind::SecureStorage, ""});
  cases.push_back({"all fine", {{}, std::nullopt, {}, true}, std::nullopt, ""});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = choose_logout_outcome(std::move(c.results));
    if (!c.expected) {
      EXPECT_TRUE(outcome);
      // A success has no error to look into, so the checks below are skipped.
      continue;
    }
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind(), *c.expected);
    // Only the route case sets a message. For the other kinds get_if would find no InvalidConfig
    // to read from.
    if (!c.message.empty()) {
      EXPECT_EQ(outcome.error().get_if<errors::InvalidConfig>()->message, c.message);
    }
  }
}

}  // namespace
}  // namespace vuru::core::auth::test
