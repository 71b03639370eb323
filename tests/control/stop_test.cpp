#include "core/control/control_stream.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "tests/control/control_harness.hpp"

namespace vuru::core::control {
namespace {

using namespace std::chrono_literals;
using test::ControlHarness;
using test::FakeTunnel;
using test::HelloScript;

// The states a control task waits in, each however long the step it waits for would take: the
// hello (15 s), a project-tree fetch that never answers, the ready session, a back-off of an hour.
struct WaitingState {
  const char* name;
  std::function<void(ControlHarness&)> arrange;  // before start
  std::function<void(ControlHarness&)> reach;    // waits until the state is reached
};

std::vector<WaitingState> waiting_states(const core::sync::CancellationToken& never_opened) {
  return {
      {"waiting for the hello", [](ControlHarness& h) { h.tunnel.reply_hello(std::nullopt); },
       [](ControlHarness& h) { ASSERT_TRUE(h.wait_hello(0)); }},
      {"syncing the configuration",
       [never_opened](ControlHarness& h) {
         HelloScript hello;
         hello.expected_config_revision = 2;
         h.tunnel.reply_hello(hello);
         h.trees->hold_until(never_opened);
       },
       [](ControlHarness& h) { ASSERT_TRUE(h.trees->wait_for_fetches(1)); }},
      {"ready", [](ControlHarness&) {}, [](ControlHarness& h) { ASSERT_TRUE(h.wait_event_count("ready", 1)); }},
      {"backing off", [](ControlHarness& h) { h.tunnel.reply_hello(std::nullopt); },
       [](ControlHarness& h) {
         ASSERT_TRUE(h.wait_hello(0));
         h.tunnel.close(grpc::Status::OK, 0);
         ASSERT_TRUE(h.wait_event_count("reconnecting", 1));
       }},
  };
}

core::control::ControlOptions held_backoff_options() {
  auto options = test::fast_options();
  options.backoff_timer = test::TestBackoffTimer::held();
  return options;
}

// Cancelling the token ends the task with success from every state.
TEST(ControlStopTest, CancellationEndsTheTaskInEveryState) {
  const core::sync::CancellationToken never_opened;
  for (const auto& c : waiting_states(never_opened)) {
    SCOPED_TRACE(c.name);
    ControlHarness h{FakeTunnel::Transport::plaintext, held_backoff_options()};
    c.arrange(h);
    h.start();
    c.reach(h);
    if (::testing::Test::HasFatalFailure()) return;

    EXPECT_TRUE(h.stop());
    ASSERT_TRUE(h.wait_event_count("stopped", 1));
    const auto events = h.events->items();
    EXPECT_EQ(events.back().type(), "stopped");
    EXPECT_EQ(test::count_type(events, "stopped"), 1u);
    EXPECT_EQ(test::count_type(events, "disconnected"), std::string_view(c.name) == "backing off" ? 1u : 0u);
    EXPECT_FALSE(h.client->subscribe_connection().borrow().has_value());
    // The call is cancelled with the session.
    EXPECT_TRUE(h.tunnel.wait_for([](const auto& logs) { return !logs.empty() && logs[0].ended; }));
  }
}

// Aborting the task itself (its coroutine cancelled, the token left alone) ends it with the abort
// error from every state, never with an exception.
TEST(ControlStopTest, AnAbortedTaskEndsWithTheAbortErrorInEveryState) {
  namespace asio = boost::asio;
  const core::sync::CancellationToken never_opened;
  for (const auto& c : waiting_states(never_opened)) {
    SCOPED_TRACE(c.name);
    ControlHarness h{FakeTunnel::Transport::plaintext, held_backoff_options()};
    c.arrange(h);
    h.events = test::record_events(h.loop, h.client->subscribe_events());
    asio::cancellation_signal abort;
    auto run = asio::co_spawn(h.loop.executor(), h.client->run(h.token),
                              asio::bind_cancellation_slot(abort.slot(), asio::use_future));
    c.reach(h);
    if (::testing::Test::HasFatalFailure()) return;

    asio::post(h.loop.executor(), [&abort] { abort.emit(asio::cancellation_type::terminal); });
    ASSERT_EQ(run.wait_for(test::kBound), std::future_status::ready);
    core::CoreResult<void> result;
    ASSERT_NO_THROW(result = run.get());
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().display().find("ControlStream任务被中止"), std::string::npos) << result.error().display();
  }
}

TEST(ControlStopTest, AlreadyCancelledTokenStopsBeforeAnyAttempt) {
  ControlHarness h;
  h.token.cancel();
  h.start();
  EXPECT_TRUE(h.result());
  ASSERT_TRUE(h.wait_event_count("stopped", 1));
  EXPECT_EQ(test::event_types(h.events->items()), std::vector<std::string>{"stopped"});
  EXPECT_EQ(h.tunnel.stream_count(), 0u);
}

}  // namespace
}  // namespace vuru::core::control
