/*
 * Drives a session check against the fake service and looks at the two things it may change, the
 * snapshot in memory and the stored credential. An active answer confirms the session, another
 * status ends it, and a network failure or a foreign session id is reported while the user stays
 * signed in. A rejected access token leads to a refresh and a second question, and with nothing in
 * memory the check falls back on the stored credential. The last tests need no service: they map
 * restore results to decisions and pin the JSON text of status records.
 */
#include "core/auth/session_flows.hpp"

#include <gtest/gtest.h>

#include "tests/auth/auth_test_support.hpp"

namespace vuru::core::auth::test {
namespace {

class SessionCheckTest : public AuthTest {
 protected:
  SessionCheck check() { return run_to_completion(check_session(*auth_)); }
};

TEST_F(SessionCheckTest, ActiveAnswerUpdatesTheHeldSnapshotButNotItsPersistence) {
  sign_in();
  FakeSession::Issue later;
  // The half second and the +08:00 offset are there to show that the expiry is written back as
  // received, not normalised to UTC or cut to whole seconds.
  later.access_expires_at = "2099-02-03T04:05:06.5+08:00";
  session_.answer_current_session("active", std::nullopt, later);
  auto outcome = check();
  ASSERT_TRUE(std::holds_alternative<SessionConfirmed>(outcome));
  const auto& snapshot = std::get<SessionConfirmed>(outcome).snapshot;
  EXPECT_EQ(json::to_text(snapshot.access_expires_at).value(), R"("2099-02-03T04:05:06.5+08:00")");
  // The service's answer knows nothing of the local store, so this flag has to be carried over
  // from the sign-in.
  EXPECT_TRUE(snapshot.credential_persisted);
  EXPECT_EQ(auth_->session_snapshot()->access_expires_at, snapshot.access_expires_at);
  EXPECT_EQ(count("GET", "/api/v1/auth/session"), 1u);
  expect_clean_audit();
}

TEST_F(SessionCheckTest, RejectedCheckIsRefreshedAndAskedOnceMore) {
  sign_in();
  // Answers are armed in the order they are used: the first GET is rejected, the refresh then
  // succeeds, and the second GET gets the active answer. That makes two GETs, and the token held
  // afterwards is the one from the refresh.
  session_.arm_current_session_rejection("ACCESS_TOKEN_EXPIRED");
  session_.answer_current_session();
  const FakeTokenPair next = session_.arm_refresh();
  auto outcome = check();
  ASSERT_TRUE(std::holds_alternative<SessionConfirmed>(outcome));
  EXPECT_EQ(count("GET", "/api/v1/auth/session"), 2u);
  EXPECT_EQ(auth_->unexpired_access_token(), next.access_token);
  expect_clean_audit();
}

TEST_F(SessionCheckTest, StatusOtherThanActiveEndsTheSessionWithItsDisplayText) {
  sign_in();
  session_.answer_current_session("revoked");
  auto outcome = check();
  ASSERT_TRUE(std::holds_alternative<SessionEnded>(outcome));
  EXPECT_EQ(std::get<SessionEnded>(outcome).message, "身份认证失败：当前Session状态异常：revoked");
}

TEST_F(SessionCheckTest, ForeignSessionIdFailsAndKeepsTheUserSignedIn) {
  const AuthSessionSnapshot held = sign_in();
  // A fresh random id stands for a session other than the held one. The status is active, so the
  // id alone makes the check fail.
  session_.answer_current_session("active", Uuid::v4().value().to_string());
  auto outcome = check();
  ASSERT_TRUE(std::holds_alternative<SessionCheckFailed>(outcome));
  EXPECT_EQ(message_of(std::get<SessionCheckFailed>(outcome).error), kSessionIdMismatch);
  EXPECT_EQ(auth_->session_snapshot()->session_id, held.session_id);
}

TEST_F(SessionCheckTest, NetworkFailureIsReportedWithoutSigningOut) {
  sign_in();
  // A 504 says nothing about the session itself, so both the snapshot and the stored secret must
  // survive it.
  fake_.rest().answer({"GET", "/api/v1/auth/session"}, FakeAnswer::empty(504));
  auto outcome = check();
  ASSERT_TRUE(std::holds_alternative<SessionCheckFailed>(outcome));
  EXPECT_TRUE(std::get<SessionCheckFailed>(outcome).error.is_transient_network_failure());
  EXPECT_TRUE(auth_->session_snapshot());
  EXPECT_TRUE(stored_secret());
}

TEST_F(SessionCheckTest, WithNothingInMemoryTheStoredCredentialDecides) {
  // No sign-in and an empty store: there is nothing to refresh with, so the session counts as
  // ended rather than the check as failed.
  auto lost = check();
  ASSERT_TRUE(std::holds_alternative<SessionEnded>(lost));
  EXPECT_EQ(std::get<SessionEnded>(lost).message, kSessionLostMessage);

  // Now the store holds a token while memory is still empty. The refresh it allows already proves
  // the session, hence no GET at all.
  store_refresh_token(session_.sign_in().refresh_token);
  session_.arm_refresh();
  auto restored = check();
  ASSERT_TRUE(std::holds_alternative<SessionConfirmed>(restored));
  EXPECT_EQ(count("GET", "/api/v1/auth/session"), 0u) << "a restored session needs no separate check";
  expect_clean_audit();
}

TEST(RestoreDecision, MapsTheRestoreResult) {
  EXPECT_TRUE(std::holds_alternative<RestoreAnonymous>(decide_restore(std::optional<AuthSessionSnapshot>{})));
  // A default-constructed snapshot is enough, since the decision rests on whether one is present
  // and not on its contents.
  EXPECT_TRUE(std::holds_alternative<RestoreOnline>(decide_restore(std::optional<AuthSessionSnapshot>{AuthSessionSnapshot{}})));
  auto failed = decide_restore(CoreError::api(503, "HTTP_503", "unavailable"));
  ASSERT_TRUE(std::holds_alternative<RestoreFailed>(failed));
  const AuthStatus status = error_status(std::get<RestoreFailed>(failed).error);
  EXPECT_EQ(status.status, session_status::kError);
  EXPECT_EQ(status.mode, working_mode::kAnonymous);
  EXPECT_TRUE(status.message.has_value());
}

TEST(AuthStatusRecord, WritesEveryMemberInOrder) {
  // Comparing whole texts pins the member order and also that absent values are written as null
  // instead of being left out.
  EXPECT_EQ(json::to_text(signed_out_status()).value(),
            R"({"status":"anonymous","mode":"anonymous","session":null,"message":null})");
  EXPECT_EQ(json::to_text(identity_cleared_status()).value(),
            R"({"status":"authentication_expired","mode":"expired","session":null,"message":"当前设备身份已经清除，请重启客户端"})");
  EXPECT_FALSE(initializing_status().is_online());
  EXPECT_TRUE(online_status(AuthSessionSnapshot{}).is_online());
}

}  // namespace
}  // namespace vuru::core::auth::test
