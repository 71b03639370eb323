#include "core/control/control_stream.hpp"

#include <gtest/gtest.h>

#include "tests/control/control_harness.hpp"

namespace vuru::core::control {
namespace {

using namespace std::chrono_literals;
using test::ControlHarness;
using test::FakeTunnel;
using test::HelloScript;

// Cancelling the token ends the task with success from every state, however long the step it
// waits for would take: the hello (15 s), a project-tree fetch that never answers, the ready
// session, a back-off of an hour.
TEST(ControlStopTest, CancellationEndsTheTaskInEveryState) {
  struct Case {
    const char* name;
    std::function<void(ControlHarness&)> arrange;  // before start
    std::function<void(ControlHarness&)> reach;    // waits until the state is reached
  };
  const core::sync::CancellationToken never_opened;
  const std::vector<Case> cases = {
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto options = test::fast_options();
    options.backoff_timer = test::TestBackoffTimer::held();
    ControlHarness h{FakeTunnel::Transport::plaintext, options};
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
