#include "core/auth/auth_manager.hpp"

#include <gtest/gtest.h>

#include "tests/auth/auth_test_support.hpp"

namespace vuru::core::auth::test {
namespace {

class SessionRestoreTest : public AuthTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override { start(GetParam()); }
};

// The start-up path over plain HTTP and TLS: the stored refresh token brings the session back,
// and the rotated token replaces it in the store.
TEST_P(SessionRestoreTest, StoredCredentialRestoresTheSessionAndIsRotated) {
  const FakeTokenPair first = session_.sign_in();
  store_refresh_token(first.refresh_token);
  const FakeTokenPair second = session_.arm_refresh();

  auto restored = run_to_completion(auth_->restore_session());
  ASSERT_TRUE(restored) << restored.error().display();
  ASSERT_TRUE(restored->has_value());
  EXPECT_EQ((*restored)->session_id.to_string(), session_.session_id());
  EXPECT_TRUE((*restored)->credential_persisted);
  EXPECT_FALSE((*restored)->persistence_warning);
  EXPECT_EQ(stored_refresh_token(), second.refresh_token);
  EXPECT_EQ(auth_->unexpired_access_token(), second.access_token);
  EXPECT_EQ(stored_secret(), R"({"version":1,"api_origin":")" + origin_ + R"(/","refresh_token":")" +
                                 second.refresh_token + R"("})");

  // A second restore returns the held session without asking the service.
  auto again = run_to_completion(auth_->restore_session());
  ASSERT_TRUE(again && again->has_value());
  EXPECT_EQ(session_.refresh_requests().size(), 1u);
  expect_clean_audit();
}

std::string listener_name(const ::testing::TestParamInfo<bool>& param) { return param.param ? "tls" : "plain"; }

INSTANTIATE_TEST_SUITE_P(PlainAndTls, SessionRestoreTest, ::testing::Values(false, true), listener_name);

TEST_F(AuthTest, RestoreOutcomesByWhatIsStoredAndWhatTheServiceSays) {
  // Nothing stored: no session, no request.
  auto nothing = run_to_completion(auth_->restore_session());
  ASSERT_TRUE(nothing) << nothing.error().display();
  EXPECT_FALSE(nothing->has_value());
  EXPECT_TRUE(fake_.rest().requests().empty());

  // A credential of another origin (here only a missing trailing slash) is deleted unused.
  store_refresh_token("foreign", origin_);
  auto foreign = run_to_completion(auth_->restore_session());
  ASSERT_TRUE(foreign) << foreign.error().display();
  EXPECT_FALSE(foreign->has_value());
  EXPECT_FALSE(stored_secret());
  EXPECT_TRUE(fake_.rest().requests().empty());

  // Rejected by the service: no session, no error, credential gone.
  store_refresh_token(session_.sign_in().refresh_token);
  session_.arm_refresh_rejection("REFRESH_TOKEN_EXPIRED");
  auto rejected = run_to_completion(auth_->restore_session());
  ASSERT_TRUE(rejected) << rejected.error().display();
  EXPECT_FALSE(rejected->has_value());
  EXPECT_FALSE(stored_secret());

  // Service unavailable: the error comes back and the credential stays for the next try.
  store_refresh_token("kept");
  session_.arm_refresh_answer(FakeAnswer::empty(503));
  auto unavailable = run_to_completion(auth_->restore_session());
  ASSERT_FALSE(unavailable);
  ASSERT_NE(api_error(unavailable.error()), nullptr);
  EXPECT_TRUE(unavailable.error().is_transient_network_failure());
  EXPECT_EQ(stored_refresh_token(), "kept");
  EXPECT_FALSE(auth_->session_snapshot());
}

TEST_F(AuthTest, RestoreRefusesResponsesThatFailValidationAndKeepsTheCredential) {
  struct Case {
    FakeSession::Issue issue;
    std::string message;
  };
  const std::string other_installation = Uuid::v4().value().to_string();
  const std::vector<Case> cases = {
      // The installation is checked before anything else, expired tokens included.
      {{"2000-01-01T00:00:00Z", "2000-01-01T00:00:00Z", other_installation, 3}, std::string(kInstallationMismatch)},
      {{"2099-01-01T00:00:00Z", "2099-01-01T00:00:00Z", std::nullopt, 3},
       "服务端返回的设备协议版本不一致：期望2，实际3"},
      // An expiry equal to now fails.
      {{"2030-01-01T00:00:00Z", "2099-01-01T00:00:00Z", std::nullopt, 2}, std::string(kExpiredAccessToken)},
      {{"2030-01-01T08:00:01+08:00", "2029-12-31T23:59:59Z", std::nullopt, 2}, std::string(kExpiredRefreshToken)},
  };
  for (const auto& c : cases) {
    store_refresh_token("stored");
    session_.arm_refresh(c.issue);
    auto restored = run_to_completion(auth_->restore_session());
    ASSERT_FALSE(restored) << c.message;
    EXPECT_NE(restored.error().get_if<errors::Protocol>(), nullptr);
    EXPECT_EQ(message_of(restored.error()), c.message);
    EXPECT_EQ(stored_refresh_token(), "stored");
    EXPECT_FALSE(auth_->session_snapshot());
  }
}

TEST_F(AuthTest, AccessTokenRefreshesOnlyWithSixtySecondsOrLessLeft) {
  // 61 seconds left: the held token, no request.
  sign_in({"2030-01-01T00:01:01Z"});
  auto held = run_to_completion(auth_->access_token());
  ASSERT_TRUE(held) << held.error().display();
  EXPECT_EQ(*held, session_.current()->access_token);
  EXPECT_TRUE(session_.refresh_requests().empty());

  // Exactly 60 seconds left, written with another offset: refreshed first.
  now_ = Timestamp::parse_rfc3339("2030-01-01T08:00:01+08:00").value();
  const FakeTokenPair next = session_.arm_refresh();
  auto refreshed = run_to_completion(auth_->access_token());
  ASSERT_TRUE(refreshed) << refreshed.error().display();
  EXPECT_EQ(*refreshed, next.access_token);
  EXPECT_EQ(stored_refresh_token(), next.refresh_token);

  // Long expired: the snapshot is still there until a refresh decides.
  now_ = Timestamp::parse_rfc3339("2100-01-01T00:00:00Z").value();
  EXPECT_FALSE(auth_->unexpired_access_token());
  EXPECT_TRUE(auth_->session_snapshot());
  expect_clean_audit();
}

TEST_F(AuthTest, TenWaitingTasksShareOneRefresh) {
  sign_in({"2030-01-01T00:00:30Z"});
  const FakeTokenPair next = session_.arm_refresh();
  std::vector<boost::asio::awaitable<CoreResult<std::string>>> tasks;
  for (int i = 0; i < 10; ++i) tasks.push_back(auth_->access_token());
  for (auto& token : run_together(std::move(tasks))) {
    ASSERT_TRUE(token) << token.error().display();
    EXPECT_EQ(*token, next.access_token);
  }
  EXPECT_EQ(session_.refresh_requests().size(), 1u);
  expect_clean_audit();
}

TEST_F(AuthTest, AccessTokenWithoutAnySessionFailsWithoutARequestOrResumesFromTheStore) {
  auto none = run_to_completion(auth_->access_token());
  ASSERT_FALSE(none);
  EXPECT_EQ(message_of(none.error()), kNoRefreshToken);
  EXPECT_TRUE(fake_.rest().requests().empty());

  store_refresh_token(session_.sign_in().refresh_token);
  const FakeTokenPair next = session_.arm_refresh();
  auto resumed = run_to_completion(auth_->access_token());
  ASSERT_TRUE(resumed) << resumed.error().display();
  EXPECT_EQ(*resumed, next.access_token);
  expect_clean_audit();
}

TEST_F(AuthTest, RejectedRefreshSignsOutAndDeletesTheCredential) {
  sign_in({"2030-01-01T00:00:10Z"});
  session_.arm_refresh_rejection("REFRESH_TOKEN_REVOKED_BY_ADMIN", 403);  // not a rejection code
  auto other = run_to_completion(auth_->access_token());
  ASSERT_FALSE(other);
  EXPECT_TRUE(auth_->session_snapshot()) << "only a rejection ends the session";
  EXPECT_TRUE(stored_secret());

  fake_.rest().clear();
  session_.arm_refresh_rejection("SESSION_REVOKED", 403);
  auto rejected = run_to_completion(auth_->access_token());
  ASSERT_FALSE(rejected);
  ASSERT_NE(api_error(rejected.error()), nullptr);
  EXPECT_EQ(api_error(rejected.error())->code, "SESSION_REVOKED") << "the service's error itself";
  EXPECT_FALSE(auth_->session_snapshot());
  EXPECT_FALSE(stored_secret());
  auto next = run_to_completion(auth_->access_token());
  ASSERT_FALSE(next);
  EXPECT_EQ(message_of(next.error()), kNoRefreshToken);
}

TEST_F(AuthTest, NetworkFailureOfARefreshKeepsSessionAndCredentialForTheNextTry) {
  const AuthSessionSnapshot before = sign_in({"2030-01-01T00:00:10Z"});
  const std::string refresh_token = *stored_refresh_token();
  session_.arm_refresh_answer(FakeAnswer::empty(502));
  auto failed = run_to_completion(auth_->access_token());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is_transient_network_failure());
  ASSERT_TRUE(auth_->session_snapshot());
  EXPECT_EQ(auth_->session_snapshot()->session_id, before.session_id);
  EXPECT_EQ(stored_refresh_token(), refresh_token);

  // The same refresh token goes out again.
  const FakeTokenPair next = session_.arm_refresh();
  auto retried = run_to_completion(auth_->access_token());
  ASSERT_TRUE(retried) << retried.error().display();
  EXPECT_EQ(*retried, next.access_token);
  expect_clean_audit();
}

// A rotation whose save fails (a keyring that refuses, or one that no longer unlocks because the
// client is stopping) installs the session in memory and leaves the stored credential as it was:
// an empty store would end the session at the next start for certain, while the last stored token
// may still be honoured. Run through the restore at start and through a refresh of a held session.
TEST_F(AuthTest, FailedSaveAfterARotationKeepsTheStoredCredential) {
  struct Case {
    const char* name;
    bool is_session_held;
    platform::StoreError save_error;
  };
  const Case cases[] = {
      {"restore, keyring refuses", false, {platform::StoreErrorKind::failed, "keyring locked"}},
      {"restore, client stopping", false, {platform::StoreErrorKind::locked, "客户端正在退出，不再等待解锁提示"}},
      {"refresh, keyring refuses", true, {platform::StoreErrorKind::failed, "keyring locked"}},
      {"refresh, client stopping", true, {platform::StoreErrorKind::locked, "客户端正在退出，不再等待解锁提示"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(false);
    std::string last_stored;
    if (c.is_session_held) {
      sign_in({"2030-01-01T00:00:10Z"});  // an access token inside the margin: the next use refreshes
      last_stored = *stored_refresh_token();
    } else {
      last_stored = session_.sign_in().refresh_token;
      store_refresh_token(last_stored);
    }
    const FakeTokenPair next = session_.arm_refresh();
    facility_->fail_next_write_for_test(c.save_error);
    std::optional<AuthSessionSnapshot> snapshot;
    if (c.is_session_held) {
      auto token = run_to_completion(auth_->access_token());
      ASSERT_TRUE(token) << token.error().display();
      EXPECT_EQ(*token, next.access_token);
      snapshot = auth_->session_snapshot();
    } else {
      auto restored = run_to_completion(auth_->restore_session());
      ASSERT_TRUE(restored && restored->has_value());
      snapshot = **restored;
    }
    ASSERT_TRUE(snapshot);
    EXPECT_FALSE(snapshot->credential_persisted);
    EXPECT_EQ(snapshot->persistence_warning,
              std::string(kPersistenceWarningPrefix) + "安全凭证存储失败：" + c.save_error.message);
    EXPECT_EQ(stored_refresh_token(), last_stored) << "the store must keep what it held";
    EXPECT_EQ(auth_->unexpired_access_token(), next.access_token) << "the session itself is usable";
  }
}

// A start whose rotated credential meets a full disk keeps the session for this run; once there is
// room again the held credential is saved, so the next start signs in with it instead of presenting
// the one the rotation replaced.
TEST_F(AuthTest, ACredentialAFullDiskRefusedIsSavedOnceThereIsRoomAndTheNextStartUsesIt) {
  const platform::StoreError full{platform::StoreErrorKind::failed, "No space left on device"};
  EXPECT_FALSE(run_to_completion(auth_->save_unsaved_credential())) << "no session, nothing to save";

  const std::string replaced = session_.sign_in().refresh_token;
  store_refresh_token(replaced);
  const FakeTokenPair rotated = session_.arm_refresh();
  facility_->fail_next_write_for_test(full);
  auto restored = run_to_completion(auth_->restore_session());
  ASSERT_TRUE(restored && restored->has_value());
  EXPECT_FALSE((*restored)->credential_persisted);

  // Still full: the retry says so, and the store keeps what it held.
  facility_->fail_next_write_for_test(full);
  auto still = run_to_completion(auth_->save_unsaved_credential());
  ASSERT_TRUE(still);
  EXPECT_FALSE(still->credential_persisted);
  EXPECT_EQ(still->persistence_warning, std::string(kPersistenceWarningPrefix) + "安全凭证存储失败：" + full.message);
  EXPECT_EQ(stored_refresh_token(), replaced);

  // Room again: the held credential is saved and the held snapshot says so.
  auto saved = run_to_completion(auth_->save_unsaved_credential());
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->credential_persisted);
  EXPECT_FALSE(saved->persistence_warning);
  EXPECT_EQ(stored_refresh_token(), rotated.refresh_token);
  EXPECT_TRUE(auth_->session_snapshot()->credential_persisted);
  EXPECT_FALSE(run_to_completion(auth_->save_unsaved_credential())) << "saved already";

  // The next start presents the saved credential, the one the service still honours.
  start(false);
  const FakeTokenPair next = session_.arm_refresh();
  auto again = run_to_completion(auth_->restore_session());
  ASSERT_TRUE(again && again->has_value());
  EXPECT_TRUE((*again)->credential_persisted);
  EXPECT_EQ(auth_->unexpired_access_token(), next.access_token);
  expect_clean_audit();
}

TEST_F(AuthTest, OversizedRefreshTokenIsInstalledButNotPersisted) {
  const FakeTokenPair pair{"access-long", std::string(1300, 'r')};
  auto response = TokenResponse::from_json(session_.token_response_json(pair));
  ASSERT_TRUE(response);
  auto snapshot = run_to_completion(auth_->accept_token_response(std::move(response).value()));
  ASSERT_TRUE(snapshot) << snapshot.error().display();
  EXPECT_FALSE(snapshot->credential_persisted);
  ASSERT_TRUE(snapshot->persistence_warning);
  EXPECT_TRUE(snapshot->persistence_warning->starts_with(std::string(kPersistenceWarningPrefix) + "安全凭证存储失败："));
  EXPECT_FALSE(stored_secret());
  EXPECT_EQ(auth_->unexpired_access_token(), "access-long");
}

TEST_F(AuthTest, ClearSessionDeletesTheCredentialEvenWithNothingHeldAndReportsTheStore) {
  store_refresh_token("left-over");
  auto cleared = run_to_completion(auth_->clear_session());
  EXPECT_TRUE(cleared) << cleared.error().display();
  EXPECT_FALSE(stored_secret());

  sign_in();
  facility_->fail_next_remove_for_test({platform::StoreErrorKind::failed, "remove refused"});
  auto failed = run_to_completion(auth_->clear_session());
  ASSERT_FALSE(failed);
  EXPECT_EQ(message_of(failed.error()), "remove refused");
  EXPECT_FALSE(auth_->session_snapshot()) << "memory is cleared whatever the store does";
}

TEST_F(AuthTest, AcceptingAResponseThatFailsValidationChangesNothing) {
  const AuthSessionSnapshot held = sign_in();
  const std::string stored = *stored_secret();
  FakeSession::Issue wrong;
  wrong.installation_id = Uuid::v4().value().to_string();
  auto response = TokenResponse::from_json(session_.token_response_json({"a2", "r2"}, wrong));
  ASSERT_TRUE(response);
  auto accepted = run_to_completion(auth_->accept_token_response(std::move(response).value()));
  ASSERT_FALSE(accepted);
  EXPECT_EQ(message_of(accepted.error()), kInstallationMismatch);
  EXPECT_EQ(auth_->session_snapshot()->session_id, held.session_id);
  EXPECT_EQ(stored_secret(), stored);
}

}  // namespace
}  // namespace vuru::core::auth::test
