/*
 * Runs auth_session, auth_restore and auth_logout against scripted service answers and checks
 * where their effects show: the reply, the emitted events, the journal of realtime and routing
 * calls, and the stored refresh token. A test brings the fixture into a starting state, arms the
 * answers, then calls the command. The exact comparisons of events and journal rely on go_online
 * leaving no entries of its own behind. The table-driven part covers the ways a session check can
 * go wrong and separates answers that end the session from those that keep it.
 */
#include "desktop/commands/session_commands.hpp"

#include <gtest/gtest.h>

#include "tests/app_state/app_state_fixture.hpp"

namespace vuru::desktop::test {
namespace {

TEST_F(AppStateTest, SessionCheckWhileSignedOutSendsNothing) {
  ASSERT_TRUE(run(state_->initialize()));
  // Drops whatever initialize emitted, so the emptiness check at the end covers the command alone.
  take_events();

  const auto reply = call("auth_session");

  ASSERT_TRUE(reply.resolved) << reply.json;
  EXPECT_EQ(reply.value().at("auth").at("mode"), "anonymous");
  EXPECT_TRUE(fake_.rest().requests().empty());
  EXPECT_TRUE(take_events().empty());
}

// A confirmed session is not just reported: the check runs the activation again, which shows as a
// second online state event, a freshly announced project tree and another realtime start.
TEST_F(AppStateTest, ConfirmedSessionIsActivatedAgain) {
  go_online();
  session_->answer_current_session();

  const auto reply = call("auth_session");

  ASSERT_TRUE(reply.resolved) << reply.json;
  EXPECT_EQ(reply.value().at("auth").at("status"), "online_authenticated");
  EXPECT_EQ(count("GET", "/api/v1/auth/session"), 1u);
  // Taken once and kept, because both checks below filter the same batch and a second take would
  // come back without it.
  const auto events = take_events();
  EXPECT_EQ(auth_states(events), (std::vector<std::string>{"online_authenticated/online"}));
  EXPECT_EQ(of_kind(events, events::EventKind::project_tree).size(), 1u);
  // The running realtime session is asked to start again, which it ignores.
  EXPECT_EQ(*journal_, (Journal{"realtime.start"}));
  expect_clean_audit();
}

// A reconcile that fails during the activation is one warning with its text; the activation
// still ends online.
TEST_F(AppStateTest, FailedRoutingReconcileIsOneWarning) {
  // This text has to come out unchanged as the tail of the warning, after the severity and the
  // code.
  routing_->reconcile_failure = "proxy settings unreadable";
  store_signed_in_credential();

  const auto reply = call("auth_restore");

  ASSERT_TRUE(reply.resolved) << reply.json;
  EXPECT_TRUE(state_->is_online_mode());
  EXPECT_EQ(routing_->reconcile_count, 1);
  std::vector<std::string> routing_warnings;
  for (const auto& line : notifications(take_events())) {
    // Filters by code so that other notifications of the activation do not matter, while a
    // repeated reconcile warning would still make the comparison fail.
    if (line.find("LOCAL_ROUTING_RECONCILE_FAILED") != std::string::npos) routing_warnings.push_back(line);
  }
  EXPECT_EQ(routing_warnings,
            (std::vector<std::string>{"warning LOCAL_ROUTING_RECONCILE_FAILED proxy settings unreadable"}));
}

// What auth_session does with each answer of GET api/v1/auth/session while online.
struct CheckCase {
  // Becomes part of the test name, so it must be unique and use letters, digits and underscores
  // only.
  std::string name;
  // Queues the answers; it has to run before the command that consumes them.
  std::function<void(FakeSession&, FakeService&)> arm;
  // A sign-out counts as a successful check: the rows that end the session resolve, and the rows
  // that keep it report an error.
  bool resolved;
  bool signed_out;
  std::string notice;  // the SESSION_INVALIDATED message when signed out; empty: not compared
  Journal journal;     // what realtime and local routing were asked to do
};

// Built on first use and kept for the whole run, so the test and the name function see the same
// rows in the same order. The last two rows both keep the session but differ in the journal: a
// foreign session id touches nothing, while a 503 stops realtime and leaves local routing alone.
const std::vector<CheckCase>& check_cases() {
  static const std::vector<CheckCase> cases = {
      {"status_not_active", [](FakeSession& s, FakeService&) { s.answer_current_session("revoked"); }, true, true,
       "身份认证失败：当前Session状态异常：revoked", {"realtime.stop", "routing.clear"}},
      {"rejected_again_after_the_refresh",
       [](FakeSession& s, FakeService&) {
         // The first rejection leads to a token refresh and a second check. When that check is
         // rejected too, the session ends instead of going through another refresh.
         s.arm_current_session_rejection("ACCESS_TOKEN_REVOKED");
         s.arm_refresh();
         s.arm_current_session_rejection("SESSION_REVOKED");
       },
       true, true, "", {"realtime.stop", "routing.clear"}},
      {"another_session_id",
       [](FakeSession& s, FakeService&) { s.answer_current_session("active", core::Uuid::v4().value().to_string()); }, false,
       false, "", {}},
      {"unavailable",
       [](FakeSession&, FakeService& f) { f.rest().enqueue({"GET", "/api/v1/auth/session"}, FakeAnswer::empty(503)); },
       false, false, "", {"realtime.stop"}},
  };
  return cases;
}

// The parameter is an index into check_cases, not the row itself.
class SessionCheckTest : public AppStateTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(SessionCheckTest, OutcomeByTheServiceAnswer) {
  const CheckCase& c = check_cases()[GetParam()];
  go_online();
  // Armed after going online, so that the answers are left for the check and not used up by the
  // sign-in.
  c.arm(*session_, fake_);

  const auto reply = call("auth_session");

  EXPECT_EQ(reply.resolved, c.resolved) << reply.json;
  EXPECT_EQ(*journal_, c.journal);
  const auto events = take_events();
  // A sign-out has to reach every holder checked here: the auth state, the session in memory, the
  // stored token and the agent runtime. One left behind would keep the old account partly alive.
  if (c.signed_out) {
    EXPECT_EQ(reply.value().at("auth").at("status"), "anonymous");
    EXPECT_FALSE(state_->services()->auth_manager->session_snapshot());
    EXPECT_FALSE(stored_refresh_token());
    EXPECT_EQ(state_->services()->agent_host->runtime(), nullptr);
    const auto notices = notifications(events);
    // Stops the test here on a wrong count, since notices[0] is read next.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].starts_with("error SESSION_INVALIDATED ")) << notices[0];
    if (!c.notice.empty()) {
      EXPECT_EQ(notices[0], "error SESSION_INVALIDATED " + c.notice);
    }
  } else {
    // The account stays online even where realtime was stopped, and no state event is sent because
    // the auth state did not change.
    EXPECT_EQ(state_->auth_state().status, "online_authenticated");
    EXPECT_TRUE(state_->services()->auth_manager->session_snapshot());
    EXPECT_TRUE(stored_refresh_token());
    EXPECT_TRUE(auth_states(events).empty());
  }
  expect_clean_audit();
}

std::string check_case_name(const ::testing::TestParamInfo<std::size_t>& param) { return check_cases()[param.param].name; }

// The end of the range is exclusive, so 0 to 4 runs rows 0, 1, 2 and 3. It must follow the table:
// a fifth row would not run until the 4 is raised, and with fewer rows the index would pass the
// end.
INSTANTIATE_TEST_SUITE_P(Answers, SessionCheckTest, ::testing::Range<std::size_t>(0, 4), check_case_name);

TEST_F(AppStateTest, LogoutEndsTheSessionAtTheServiceAndHere) {
  go_online();
  session_->answer_logout();

  const auto reply = call("auth_logout");

  ASSERT_TRUE(reply.resolved) << reply.json;
  // Compares the whole object, so a leftover session or message fails as well as a wrong status.
  EXPECT_EQ(reply.value().at("auth"),
            boost::json::parse(R"({"status":"anonymous","mode":"anonymous","session":null,"message":null})"));
  EXPECT_EQ(count("POST", "/api/v1/auth/logout"), 1u);
  EXPECT_FALSE(state_->services()->auth_manager->session_snapshot());
  EXPECT_FALSE(stored_refresh_token());
  EXPECT_EQ(state_->services()->agent_host->runtime(), nullptr);
  EXPECT_EQ(*journal_, (Journal{"realtime.stop", "routing.clear"}));
  EXPECT_EQ(auth_states(take_events()), (std::vector<std::string>{"anonymous/anonymous"}));
  expect_clean_audit();

  // Signed out already: no request, the same result.
  const auto again = call("auth_logout");
  ASSERT_TRUE(again.resolved) << again.json;
  EXPECT_EQ(count("POST", "/api/v1/auth/logout"), 1u);
}

// A refresh credential that cannot be deleted fails the logout, which still signs out here.
TEST_F(AppStateTest, LogoutReportsACredentialThatSurvived) {
  go_online();
  session_->answer_logout();
  // The service confirms this logout, so the failed reply can only stem from the local deletion.
  store_->fail_next_remove_for_test(platform::StoreError{platform::StoreErrorKind::failed, "locked"});

  const auto reply = call("auth_logout");

  ASSERT_FALSE(reply.resolved) << reply.json;
  EXPECT_EQ(state_->auth_state().status, "anonymous");
  EXPECT_FALSE(state_->services()->auth_manager->session_snapshot());
  EXPECT_TRUE(stored_refresh_token());
}

// The session commands take turns: a logout asked for while another transition holds the lock
// runs after it.
TEST_F(AppStateTest, LogoutWaitsForTheRunningTransition) {
  go_online();
  session_->answer_logout();
  auto held = state_->session_transition_lock().try_lock();
  ASSERT_TRUE(held);

  // Uses invoke, which returns an index at once, because no reply can arrive while this test holds
  // the lock.
  const std::size_t call_index = desktop_.invoke("auth_logout");
  // Lets the command get as far as it can, so that a missing reply means it is waiting and not
  // merely that it has not started.
  desktop_.run_until_idle();
  EXPECT_FALSE(desktop_.reply(call_index));
  EXPECT_TRUE(state_->is_online_mode());

  // Releasing the lock is what lets the queued logout go on.
  held.reset();
  run_until([&] { return desktop_.reply(call_index).has_value(); });
  EXPECT_TRUE(desktop_.reply(call_index)->resolved);
  EXPECT_EQ(state_->auth_state().status, "anonymous");
}

}  // namespace
}  // namespace vuru::desktop::test
