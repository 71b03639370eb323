/*
 * Tests the reconnect loop without a network: scripted attempts decide whether to go on, and a
 * test timer records the delays asked for. The loop runs an attempt, announces the delay, waits on
 * the timer and starts over, until an attempt answers stop or the token is cancelled. The tests
 * drive the io_context by hand, either to the end or only as far as a pending wait. The coroutines
 * use the loop, timer and token by reference, so these must outlive the run.
 */
#include "core/control/reconnect.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <vector>

#include "tests/common/backoff_timer.hpp"
#include "tests/sync/task_probe.hpp"

namespace vuru::core::control {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using sync::testkit::poll;
using sync::testkit::spawn_probe;
using test::TestBackoffTimer;

// A loop whose attempts ask to reconnect `reconnects` times, then to stop.
struct ScriptedLoop {
  std::size_t reconnects = 0;
  std::size_t attempts = 0;
  std::vector<std::uint64_t> announced;
  // Both callbacks capture `this`, so a ScriptedLoop must stay where it was built; a copy's steps
  // would still count into the original.
  ReconnectSteps steps;

  explicit ScriptedLoop(std::size_t reconnect_count) : reconnects{reconnect_count} {
    steps.attempt = [this]() -> asio::awaitable<AfterAttempt> {
      // Counted before the comparison: with reconnects = 9, attempts 1 to 9 ask to reconnect and
      // the tenth stops.
      ++attempts;
      co_return attempts <= reconnects ? AfterAttempt::reconnect : AfterAttempt::stop;
    };
    steps.before_backoff = [this](std::uint64_t delay_seconds) { announced.push_back(delay_seconds); };
  }
};

std::vector<std::chrono::seconds> seconds(std::initializer_list<long> values) {
  std::vector<std::chrono::seconds> out;
  for (long v : values) out.emplace_back(v);
  return out;
}

TEST(ReconnectLoopTest, DelaysDoubleUpToThirtySecondsAndEachIsAnnouncedBeforeItsWait) {
  asio::io_context io;
  ScriptedLoop loop{9};
  TestBackoffTimer timer{0ns};
  sync::CancellationToken token;
  auto run = spawn_probe(io, [&] { return reconnect_with_backoff(loop.steps, timer, token); });
  io.run();
  ASSERT_TRUE(run->returned());
  EXPECT_EQ(loop.attempts, 10u);
  // Nine reconnects give nine waits. Doubling 16 would give 32, which is capped at 30 and stays
  // there.
  EXPECT_EQ(timer.delays(), seconds({1, 2, 4, 8, 16, 30, 30, 30, 30}));
  EXPECT_EQ(loop.announced, (std::vector<std::uint64_t>{1, 2, 4, 8, 16, 30, 30, 30, 30}));
}

TEST(ReconnectLoopTest, TheLoopEndsOnAStopAttemptOrTheToken) {
  struct Case {
    const char* name;
    std::size_t reconnects;
    bool cancel_first;          // the token is cancelled before the loop starts
    bool cancel_in_backoff;     // the token is cancelled while the loop waits its first back-off
    std::size_t attempts;
    std::vector<std::chrono::seconds> delays;
  };
  // A token cancelled up front prevents even the first attempt. Cancelled in the back-off, the
  // loop has made one attempt and asked for the 1 second delay, but makes no second attempt.
  const std::vector<Case> cases = {
      {"stop at once", 0, false, false, 1, {}},
      {"cancelled before the first attempt", 5, true, false, 0, {}},
      {"cancelled in the back-off", 5, false, true, 1, seconds({1})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    ScriptedLoop loop{c.reconnects};
    // A held timer keeps the loop in its first back-off, so the cancellation surely meets it
    // there.
    const auto timer = TestBackoffTimer::held();
    sync::CancellationToken token;
    if (c.cancel_first) token.cancel();
    auto run = spawn_probe(io, [&] { return reconnect_with_backoff(loop.steps, *timer, token); });
    poll(io);
    if (c.cancel_in_backoff) {
      ASSERT_FALSE(run->done);
      token.cancel();
      poll(io);
    }
    ASSERT_TRUE(run->returned());
    EXPECT_EQ(loop.attempts, c.attempts);
    EXPECT_EQ(timer->delays(), c.delays);
  }
}

TEST(ReconnectLoopTest, TheSteadyTimerEndsEarlyWhenItsTokenIsCancelled) {
  asio::io_context io;
  SteadyBackoffTimer timer;
  sync::CancellationToken token;
  auto waiting = spawn_probe(io, [&] { return timer.wait(30s, token); });
  poll(io);
  ASSERT_FALSE(waiting->done);
  token.cancel();
  poll(io);
  ASSERT_TRUE(waiting->returned());
  // False means the token ended the wait, true that the time elapsed.
  EXPECT_FALSE(*waiting->value);

  // Already cancelled: no wait at all.
  auto late = spawn_probe(io, [&] { return timer.wait(30s, token); });
  poll(io);
  ASSERT_TRUE(late->returned());
  EXPECT_FALSE(*late->value);

  // A sleep that elapses says so.
  sync::CancellationToken running;
  auto elapsed = spawn_probe(io, [&] { return sleep_unless_cancelled(0ns, running); });
  // An io_context that has run out of work stays stopped, and run() would return at once without
  // this restart.
  io.restart();
  io.run();
  ASSERT_TRUE(elapsed->returned());
  EXPECT_TRUE(*elapsed->value);
}

}  // namespace
}  // namespace vuru::core::control
