/*
 * Drives serve_then through a table of outcomes, each row on a fresh io_context with its own
 * flags. The serving coroutine parks on a mailbox, the end coroutine records that it ran and which
 * cancellation state it saw, and the row then releases the parked one by a push or by a terminal
 * cancellation. What the caller got is read from the probe afterwards.
 */
#include "core/control/serve_then.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/sync/mailbox.hpp"
#include "tests/sync/task_probe.hpp"

namespace vuru::core::control {
namespace {

namespace asio = boost::asio;
using sync::Mailbox;
using sync::testkit::poll;
using sync::testkit::spawn_probe;

// The end runs after serving however serving ended: a value is returned, a throw rethrown, and a
// cancelled caller still waits for the end.
TEST(ServeThenTest, TheEndRunsAfterServingHoweverItEnded) {
  struct Case {
    const char* name;
    bool throws;
    bool cancelled;
  };
  const Case cases[] = {
      {"served", false, false},
      {"serving threw", true, false},
      {"the caller was cancelled while serving", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    Mailbox<int> gate;  // serving waits here until told
    bool ended = false;
    // Starts as true, so the check below holds only if the end really ran and overwrote it.
    bool end_saw_cancellation = true;
    asio::cancellation_signal cancel;
    auto run = spawn_probe(
        io,
        [&]() {
          return serve_then(
              [&]() -> asio::awaitable<int> {
                auto next = co_await gate.recv();
                if (c.throws) throw std::runtime_error("serving failed");
                co_return next ? *next : -1;
              },
              [&]() -> asio::awaitable<void> {
                const auto state = co_await asio::this_coro::cancellation_state;
                end_saw_cancellation = state.cancelled() != asio::cancellation_type::none;
                ended = true;
              });
        },
        cancel.slot());
    // Lets serving reach its wait on the gate first, so the push or the cancellation meets a
    // suspended coroutine rather than one not yet started.
    poll(io);
    if (c.cancelled) {
      // Nothing is pushed in this case, so the signal alone has to end the wait.
      cancel.emit(asio::cancellation_type::terminal);
    } else {
      (void)gate.sender().push(7);
    }
    poll(io);
    ASSERT_TRUE(run->done);
    EXPECT_TRUE(ended);
    EXPECT_FALSE(end_saw_cancellation) << "the end runs with the cancellation state reset";
    if (c.throws) {
      EXPECT_TRUE(run->failure);
    } else if (c.cancelled) {
      EXPECT_TRUE(run->aborted());
    } else {
      ASSERT_TRUE(run->returned());
      EXPECT_EQ(*run->value, 7);
    }
  }
}

}  // namespace
}  // namespace vuru::core::control
