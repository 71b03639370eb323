#include "desktop/composition/startup_tasks.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/common/atomic_file.hpp"
#include "core/sync/bounded_queue.hpp"
#include "tests/app_state/app_state_fixture.hpp"

namespace vuru::desktop::test {
namespace {

using std::chrono::seconds;

// The re-check's wait, driven by the test: each wait records its length and ends on a tick.
class ManualWait {
 public:
  composition::RecheckWait wait() {
    return [this](seconds duration) -> boost::asio::awaitable<void> {
      requested.push_back(duration);
      (void)co_await ticks_.recv();
    };
  }
  void tick() { ASSERT_TRUE(ticks_.try_send(0)); }

  std::vector<seconds> requested;

 private:
  core::sync::BoundedQueue<int> ticks_{8};
};

class RecheckTest : public AppStateTest {
 protected:
  void start_recheck() {
    desktop_.runtime().spawn(mark_done(composition::recheck_session_periodically(desktop_, clock_.wait()), &ended_));
  }
  // Lets one pass run and waits until the loop is back at its wait (or has ended).
  void pass() {
    const std::size_t waits = clock_.requested.size();
    clock_.tick();
    run_until([&] { return ended_ || clock_.requested.size() > waits; });
  }
  // A start whose rotated credential the store refuses (`full_`), then the periodic save at its
  // first wait; the rotated credential.
  FakeTokenPair start_with_the_credential_refused() {
    const FakeTokenPair rotated = store_signed_in_credential();
    store_->fail_next_write_for_test(full_);
    run(composition::restore_session_on_start(desktop_));
    EXPECT_TRUE(state_->is_online_mode());
    EXPECT_TRUE(state_->auth_state().session);
    EXPECT_FALSE(state_->auth_state().session->credential_persisted);
    take_events();
    desktop_.runtime().spawn(mark_done(composition::save_unsaved_credential_periodically(desktop_, clock_.wait()), &saver_ended_));
    run_until([&] { return clock_.requested.size() == 1; });
    return rotated;
  }

  const platform::StoreError full_{platform::StoreErrorKind::failed, "No space left on device"};
  ManualWait clock_;
  bool ended_ = false;
  bool saver_ended_ = false;
};

// A full disk at start: the rotated credential is not saved and the window's auth state says so;
// every 20 s the save is tried again, and once there is room the auth state shows it saved.
TEST_F(RecheckTest, ACredentialAFullDiskRefusedAtStartIsSavedOnceThereIsRoom) {
  const FakeTokenPair rotated = start_with_the_credential_refused();
  ASSERT_TRUE(state_->auth_state().session);
  EXPECT_EQ(clock_.requested[0], seconds(20));

  store_->fail_next_write_for_test(full_);
  pass();
  EXPECT_FALSE(state_->auth_state().session->credential_persisted);
  EXPECT_NE(stored_refresh_token(), rotated.refresh_token);
  EXPECT_TRUE(of_kind(take_events(), events::EventKind::auth_state).empty()) << "nothing changed, nothing published";

  pass();
  const auto session = state_->auth_state().session;
  ASSERT_TRUE(session);
  EXPECT_TRUE(session->credential_persisted);
  EXPECT_FALSE(session->persistence_warning);
  EXPECT_EQ(stored_refresh_token(), rotated.refresh_token);
  const auto published = of_kind(take_events(), events::EventKind::auth_state);
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published.front().payload.at("session").at("credential_persisted"), true);
  EXPECT_EQ(published.front().payload.at("session").at("persistence_warning"), nullptr);
  EXPECT_EQ(session_->refresh_requests().size(), 1u) << "the save needs no new rotation";
  expect_clean_audit();
}

// A refused credential is also saved again as soon as another durable write of the client
// succeeds (there may be room again), without waiting for the timer: at most one such try between
// two timer passes, so a stream of writes is no stream of keyring writes.
TEST_F(RecheckTest, ADurableWriteThatSucceedsSavesARefusedCredentialAtOnce) {
  const FakeTokenPair rotated = start_with_the_credential_refused();
  ASSERT_TRUE(state_->auth_state().session);
  const std::size_t tried = store_->write_count_for_test();
  auto other_write = [this, n = 0]() mutable {
    const auto path = desktop_.temp_folder() / "other-writes" / ("w" + std::to_string(n++));
    ASSERT_TRUE(core::replace_file_durably(path, "x"));
  };
  const auto settle = [this] {
    auto& io = desktop_.runtime().context();
    io.restart();
    io.poll();
  };

  // The keyring still refuses: the first of three writes starts one try, the others none.
  store_->fail_next_write_for_test(full_);
  for (int i = 0; i < 3; ++i) other_write();
  run_until([&] { return store_->write_count_for_test() == tried + 1; });
  settle();
  EXPECT_EQ(store_->write_count_for_test(), tried + 1);
  other_write();
  settle();
  EXPECT_EQ(store_->write_count_for_test(), tried + 1) << "one try per timer pass";
  EXPECT_FALSE(state_->auth_state().session->credential_persisted);

  // The timer's pass tries (refused again) and lets the next write try once more: saved.
  store_->fail_next_write_for_test(full_);
  pass();
  EXPECT_EQ(store_->write_count_for_test(), tried + 2);
  other_write();
  run_until([&] { return state_->auth_state().session->credential_persisted; });
  EXPECT_EQ(store_->write_count_for_test(), tried + 3);
  EXPECT_EQ(stored_refresh_token(), rotated.refresh_token);
  EXPECT_EQ(clock_.requested.size(), 2u) << "the timer goes on as it was";
  const auto published = of_kind(take_events(), events::EventKind::auth_state);
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published.front().payload.at("session").at("credential_persisted"), true);

  // Saved: later writes ask nothing of the keyring.
  other_write();
  settle();
  EXPECT_EQ(store_->write_count_for_test(), tried + 3);
  expect_clean_audit();
}

// The service is unreachable at start: the status stays "initializing", the re-check restores
// again every 30 s and goes online once the service answers; then it verifies every 300 s.
TEST_F(RecheckTest, StartWhileTheServiceIsDownRetriesUntilOnline) {
  store_refresh_token(session_->sign_in().refresh_token);
  session_->arm_refresh_answer(FakeAnswer::empty(503));
  run(composition::restore_session_on_start(desktop_));
  EXPECT_EQ(state_->auth_state().status, "initializing");
  EXPECT_TRUE(stored_refresh_token());

  start_recheck();
  run_until([&] { return clock_.requested.size() == 1; });
  EXPECT_EQ(clock_.requested[0], seconds(30));

  session_->arm_refresh_answer(FakeAnswer::empty(503));
  pass();
  EXPECT_EQ(state_->auth_state().status, "initializing");
  EXPECT_EQ(clock_.requested.back(), seconds(30));

  const FakeTokenPair rotated = session_->arm_refresh();
  pass();
  EXPECT_EQ(state_->auth_state().status, "online_authenticated");
  EXPECT_EQ(stored_refresh_token(), rotated.refresh_token);
  EXPECT_EQ(clock_.requested.back(), seconds(300));
  EXPECT_EQ(session_->refresh_requests().size(), 3u);

  // Online, a pass verifies the held session.
  session_->answer_current_session();
  pass();
  EXPECT_EQ(count("GET", "/api/v1/auth/session"), 1u);
  EXPECT_EQ(state_->auth_state().status, "online_authenticated");
  EXPECT_EQ(clock_.requested.back(), seconds(300));
  expect_clean_audit();
}

// A verification that cannot reach the service keeps the session and comes back after 30 s.
TEST_F(RecheckTest, UnreachableVerificationIsRetriedSooner) {
  go_online();
  start_recheck();
  run_until([&] { return clock_.requested.size() == 1; });
  EXPECT_EQ(clock_.requested[0], seconds(300));

  fake_.rest().enqueue({"GET", "/api/v1/auth/session"}, FakeAnswer::empty(503));
  pass();
  EXPECT_EQ(state_->auth_state().status, "online_authenticated");
  EXPECT_EQ(*journal_, (Journal{"realtime.stop"}));
  EXPECT_EQ(clock_.requested.back(), seconds(30));

  session_->answer_current_session();
  pass();
  EXPECT_EQ(clock_.requested.back(), seconds(300));
  EXPECT_EQ(journal_->back(), "realtime.start");
}

TEST_F(RecheckTest, SignedOutPassesMakeNoRequestAndQuittingEndsTheLoop) {
  run(composition::restore_session_on_start(desktop_));
  start_recheck();
  run_until([&] { return clock_.requested.size() == 1; });
  pass();
  EXPECT_EQ(clock_.requested, (std::vector<seconds>{seconds(30), seconds(30)}));
  EXPECT_TRUE(fake_.rest().requests().empty());

  // Quitting during the wait: the loop ends when the wait does, without another pass.
  state_->begin_exit();
  pass();
  EXPECT_TRUE(ended_);
  EXPECT_EQ(clock_.requested.size(), 2u);
}

// A machine whose DMI table cannot be read (a VM, a container): the stable device summary cannot
// be reported, and nothing the user does changes that.
class RecheckWithoutDmiTest : public RecheckTest {
 protected:
  void adjust_options(AppStateOptions&) override { std::filesystem::remove_all(desktop_.temp_folder() / "machine" / "sys"); }

  // The stability warnings among the notifications since the last call.
  std::vector<std::string> stability_warnings() {
    std::vector<std::string> out;
    for (auto& line : notifications(take_events())) {
      if (line.starts_with("warning DEVICE_STABILITY_SYNC_FAILED ")) out.push_back(line);
    }
    return out;
  }
};

// The periodic verification runs the online context again every 5 minutes; the same warning is
// shown at the start only.
TEST_F(RecheckWithoutDmiTest, AWarningThatRepeatsWordForWordIsShownOncePerCause) {
  store_signed_in_credential();
  auto reply = call("auth_restore");
  ASSERT_TRUE(reply.resolved) << reply.json;
  ASSERT_EQ(stability_warnings().size(), 1u);

  start_recheck();
  run_until([&] { return clock_.requested.size() == 1; });
  for (int i = 0; i < 3; ++i) {
    session_->answer_current_session();
    pass();
  }
  EXPECT_EQ(count("GET", "/api/v1/auth/session"), 3u);
  EXPECT_EQ(stability_warnings(), std::vector<std::string>{});

  // The table comes back: the report succeeds, quietly.
  write_machine_file("sys/class/dmi/id/sys_vendor", "LENOVO\n");
  session_->answer_current_session();
  pass();
  EXPECT_EQ(stability_warnings(), std::vector<std::string>{});
  EXPECT_TRUE(state_->device_stability().has_value());
}

// The program starts again on the same machine: a state built anew over the same data folder
// restores the session, and the warning told at the first start is not told again.
TEST_F(RecheckWithoutDmiTest, ALaterStartOnTheSameMachineDoesNotTellItAgain) {
  store_signed_in_credential();
  ASSERT_TRUE(call("auth_restore").resolved);
  ASSERT_EQ(stability_warnings().size(), 1u);

  auto again = composition::build_app_state(state_options());
  ASSERT_TRUE(again) << again.error().display();
  state_ = std::move(again).value();
  desktop_.register_state(state_);
  events_.emplace(state_->services()->events.subscribe());
  store_signed_in_credential();
  auto reply = call("auth_restore");
  ASSERT_TRUE(reply.resolved) << reply.json;
  ASSERT_TRUE(state_->is_online_mode());
  EXPECT_EQ(stability_warnings(), std::vector<std::string>{});
}

}  // namespace
}  // namespace vuru::desktop::test
