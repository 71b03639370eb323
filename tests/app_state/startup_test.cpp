/*
 * Restores the session at startup, through the startup task or the auth_restore command, and
 * checks the state left behind. A cleared device identity ends the attempt first, and without a
 * stored refresh token the result is anonymous; neither path sends a request. With a token, a
 * successful refresh leads to activation, which fetches the project tree and starts realtime.
 * Failures during activation become warnings, while a failed refresh decides between signing out,
 * reporting an error and leaving the restore open.
 */
#include "desktop/app_state/app_state.hpp"

#include <gtest/gtest.h>

#include "core/project_tree/cache.hpp"
#include "desktop/composition/startup_tasks.hpp"
#include "tests/app_state/app_state_fixture.hpp"

namespace vuru::desktop::test {
namespace {

TEST_F(AppStateTest, FreshStartIsAnonymousWithoutAnyRequest) {
  run(composition::restore_session_on_start(desktop_));

  const auto events = take_events();
  EXPECT_EQ(auth_states(events), (std::vector<std::string>{"initializing/anonymous", "anonymous/anonymous"}));
  // The account reset announces the emptied notification centre, then the initial keyring status.
  std::vector<events::EventKind> reset;
  // Picks the two kinds out of one stream, which keeps their relative order; filtering them
  // separately would lose it.
  for (const auto& e : events) {
    if (e.kind == events::EventKind::notification_center_state || e.kind == events::EventKind::document_keyring_state) {
      reset.push_back(e.kind);
    }
  }
  EXPECT_EQ(reset, (std::vector{events::EventKind::notification_center_state, events::EventKind::document_keyring_state}));
  EXPECT_TRUE(notifications(events).empty());

  const auto reply = call("app_get_state");
  ASSERT_TRUE(reply.resolved) << reply.json;
  EXPECT_EQ(reply.value().at("auth"),
            boost::json::parse(R"({"status":"anonymous","mode":"anonymous","session":null,"message":null})"));
  EXPECT_TRUE(fake_.rest().requests().empty());
  EXPECT_TRUE(journal_->empty());
}

TEST_F(AppStateTest, StoredCredentialEndsOnlineAndTheSnapshotShowsTheSession) {
  // The pair that the refresh will hand out. Its refresh token is compared with the stored one at
  // the end.
  const FakeTokenPair rotated = store_signed_in_credential();

  run(composition::restore_session_on_start(desktop_));

  const auto events = take_events();
  EXPECT_EQ(auth_states(events), (std::vector<std::string>{"initializing/anonymous", "online_authenticated/online"}));
  // A clean start gives the user no notice at all.
  EXPECT_EQ(notifications(events), std::vector<std::string>{});
  const auto trees = of_kind(events, events::EventKind::project_tree);
  ASSERT_EQ(trees.size(), 1u);
  // The same revision, 7, must show in the event and in the runtime's cache below, so the window
  // and the agent work from the same tree.
  EXPECT_EQ(trees[0].payload.at("config_revision"), 7);
  EXPECT_EQ(*journal_, (Journal{"realtime.start"}));

  const auto reply = call("app_get_state");
  ASSERT_TRUE(reply.resolved) << reply.json;
  const boost::json::value snapshot = reply.value();
  const auto& auth = snapshot.at("auth");
  EXPECT_EQ(auth.at("status"), "online_authenticated");
  EXPECT_EQ(auth.at("mode"), "online");
  EXPECT_EQ(auth.at("message"), nullptr);
  EXPECT_EQ(auth.at("session").at("session_id"), session_->session_id().c_str());
  EXPECT_EQ(auth.at("session").at("device").at("id"), session_->device_id().c_str());
  EXPECT_EQ(auth.at("session").at("credential_persisted"), true);

  // The rotated refresh token replaced the stored one, and the tree sits in the runtime's cache.
  EXPECT_EQ(stored_refresh_token(), rotated.refresh_token);
  auto runtime = state_->services()->agent_host->runtime();
  ASSERT_NE(runtime, nullptr);
  // The result has two layers, one for the lookup and one for whether a tree is cached, so both
  // are checked before it is dereferenced.
  auto cached = core::project_tree::current_tree_snapshot(*runtime->project_tree());
  ASSERT_TRUE(cached && cached->has_value());
  EXPECT_EQ((*cached)->config_revision, 7u);
  expect_clean_audit();
}

// A project tree that cannot be fetched is a warning: the session stays online.
TEST_F(AppStateTest, ActivationReportsItsFailuresAsWarningsAndStaysOnline) {
  // Two independent steps fail in one activation. Getting both warnings shows that the failed tree
  // fetch does not keep realtime from being tried.
  fake_.rest().answer({"GET", "/api/v1/project-tree"}, FakeAnswer::json(R"({"code":"INTERNAL","message":"boom"})", 500));
  realtime_->start_failure = core::CoreError::authentication("启动 Realtime 前没有有效 Session");
  store_signed_in_credential();

  const auto reply = call("auth_restore");

  ASSERT_TRUE(reply.resolved) << reply.json;
  EXPECT_EQ(reply.value().at("auth").at("status"), "online_authenticated");
  const auto warnings = notifications(take_events());
  ASSERT_EQ(warnings.size(), 2u);
  // Compares just the start, up to the HTTP status, and leaves the rest of the error text open.
  EXPECT_TRUE(warnings[0].starts_with("warning ONLINE_CONTEXT_SYNC_FAILED 登录状态有效，但账号权益或项目配置暂未完整同步：服务端请求失败（HTTP 500"))
      << warnings[0];
  // The message is built in layers: the fixed sentence, then the prefix for an authentication
  // error, then the text given to start_failure above.
  EXPECT_EQ(warnings[1],
            "warning REALTIME_START_FAILED 登录状态有效，但平台事件通道暂未启动：身份认证失败：启动 Realtime 前没有有效 Session");
}

// What auth_restore answers and leaves behind for each thing the refresh can meet.
TEST_F(AppStateTest, RestoreOutcomesByWhatTheServiceAnswers) {
  struct Case {
    std::string name;
    std::function<void(FakeSession&)> arm;
    bool resolved;
    std::string status;
    // A rejected token is of no more use and is deleted. A 500 or 503 says nothing about the
    // token, so it is kept for a later attempt.
    bool credential_kept;
  };
  // The order makes the last row stronger: the row before it ends in error, so initializing must
  // have been set by the new attempt and not left over.
  const std::vector<Case> cases = {
      {"rejected", [](FakeSession& s) { s.arm_refresh_rejection("REFRESH_TOKEN_EXPIRED"); }, true, "anonymous", false},
      {"server error", [](FakeSession& s) { s.arm_refresh_answer(FakeAnswer::json(R"({"code":"INTERNAL","message":"boom"})", 500)); },
       false, "error", true},
      {"unavailable", [](FakeSession& s) { s.arm_refresh_answer(FakeAnswer::empty(503)); }, false, "initializing", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one fixture, and the rejected row deletes its token, so each round stores a
    // new one.
    store_refresh_token(session_->sign_in().refresh_token);
    c.arm(*session_);
    // Clears the calls of earlier rounds, so the realtime.stop expected for the 503 belongs to
    // this round.
    journal_->clear();

    const auto reply = call("auth_restore");

    EXPECT_EQ(reply.resolved, c.resolved) << reply.json;
    const AuthStateSnapshot auth = state_->auth_state();
    EXPECT_EQ(auth.status, c.status);
    // Whatever went wrong, no row may leave a session behind or report online mode.
    EXPECT_EQ(auth.mode, "anonymous");
    EXPECT_FALSE(auth.session);
    EXPECT_EQ(stored_refresh_token().has_value(), c.credential_kept);
    if (c.status == "error") {
      // The status carries the error's display text; the command the mapped error object.
      ASSERT_TRUE(auth.message);
      EXPECT_TRUE(auth.message->starts_with("服务端请求失败（HTTP 500")) << *auth.message;
      // The command's error object carries the HTTP status as a number, while the auth state has
      // it inside the message text.
      EXPECT_EQ(reply.value().at("status"), 500);
    }
    if (c.status == "initializing") {
      EXPECT_EQ(*journal_, (Journal{"realtime.stop"}));
    }
  }
}

TEST_F(AppStateTest, PurgedIdentityIsExpiredWithoutTouchingTheCredential) {
  // An arbitrary text is enough as the token, since it must be neither sent nor replaced.
  store_refresh_token("kept");
  state_->mark_identity_reset_required();

  // Asks twice because the answer must not use up the flag: until a restart, a second attempt gets
  // the same expired state.
  for (int i = 0; i < 2; ++i) {
    const auto reply = call("auth_restore");
    ASSERT_TRUE(reply.resolved) << reply.json;
    EXPECT_EQ(reply.value().at("auth"),
              boost::json::parse(R"({"status":"authentication_expired","mode":"expired","session":null,)"
                                 R"("message":"当前设备身份已经清除，请重启客户端"})"));
    EXPECT_EQ(reply.value().at("identity_reset_required"), true);
  }
  // Checked after both rounds, so it covers the repeated attempt too.
  EXPECT_TRUE(fake_.rest().requests().empty());
  EXPECT_EQ(stored_refresh_token(), "kept");
}

}  // namespace
}  // namespace vuru::desktop::test
