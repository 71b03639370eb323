#include "core/sync/stop_notice.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "core/sync/mailbox.hpp"
#include "tests/sync/task_probe.hpp"

namespace vuru::core::sync {
namespace {

namespace asio = boost::asio;
using testkit::poll;
using testkit::spawn_probe;

// A stop tells the loop once, through its inbox, and only while the session runs: a stop that
// comes after close() (the session over) tells nobody, and close() ends the task either way.
TEST(StopNoticeTest, AStopTellsTheInboxOnceWhileTheSessionRuns) {
  struct Case {
    const char* name;
    bool stop_before_close;
    bool stop_after_close;
    int told;
  };
  const Case cases[] = {
      {"stopped while running", true, false, 1},
      {"stopped once closed", false, true, 0},
      {"never stopped", false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    CancellationToken worker;
    Mailbox<int> inbox;
    StopNotice stop;
    int told = 0;
    stop.start(io.get_executor(), worker, [sender = inbox.sender(), &told]() -> asio::awaitable<void> {
      ++told;
      (void)sender.push(1);
      co_return;
    });
    poll(io);
    EXPECT_EQ(told, 0) << "nothing is told before a stop";
    if (c.stop_before_close) worker.cancel();
    poll(io);
    auto closed = spawn_probe(io, [&stop] { return stop.close(); });
    poll(io);
    EXPECT_TRUE(closed->returned());
    if (c.stop_after_close) worker.cancel();
    poll(io);
    EXPECT_EQ(told, c.told);
    std::size_t queued = 0;
    while (inbox.try_recv()) ++queued;
    EXPECT_EQ(queued, static_cast<std::size_t>(c.told));
  }
}

}  // namespace
}  // namespace vuru::core::sync
