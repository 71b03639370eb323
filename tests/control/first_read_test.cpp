#include "core/control/first_read.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <chrono>

#include "core/sync/bounded_queue.hpp"
#include "tests/sync/task_probe.hpp"

namespace vuru::core::control {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using sync::testkit::poll;
using sync::testkit::spawn_probe;

using Read = Result<int, StreamClosed>;

// Reads from a queue; a cancelled read takes nothing, as CqStream's does.
struct QueueStream {
  sync::BoundedQueue<int> messages{4};

  asio::awaitable<Read> read() {
    auto message = co_await messages.recv();
    if (!message) co_return StreamClosed{};
    co_return *message;
  }
};

// A read that has taken its message before a cancellation can stop it: it ends once `gate` is
// cancelled, whatever the race does meanwhile.
struct TakenStream {
  explicit TakenStream(asio::io_context& io) : gate{io, std::chrono::steady_clock::time_point::max()} {}
  asio::steady_timer gate;

  asio::awaitable<Read> read() {
    (void)co_await gate.async_wait(
        asio::bind_cancellation_slot(asio::cancellation_slot{}, asio::as_tuple(asio::use_awaitable)));
    co_return 7;
  }
};

struct Seen {
  bool is_stopped = false;
  bool is_timed_out = false;
  int message = -1;  // -1: no read came
};

template <class Stream>
auto first_read_of(Stream& stream, sync::CancellationToken stop, std::chrono::nanoseconds within) {
  return [&stream, stop, within]() -> asio::awaitable<Seen> {
    FirstRead<int> first = co_await read_first<int>(stream, stop, within);
    Seen seen{first.is_stopped, first.is_timed_out};
    if (first.read && *first.read) seen.message = **first.read;
    co_return seen;
  };
}

TEST(FirstReadTest, SaysWhichWaitsCameAndLosesNoMessage) {
  struct Case {
    const char* name;
    bool send;
    bool stop;
    std::chrono::nanoseconds within;
    Seen seen;
  };
  const Case cases[] = {
      {"the message", true, false, 1h, {false, false, 7}},
      {"the time-out", false, false, 0ns, {false, true, -1}},
      {"the stop", false, true, 1h, {true, false, -1}},
      // The stop goes before the message, which is either read or left for the next read.
      {"the stop with a message", true, true, 1h, {true, false, 7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    QueueStream stream;
    sync::CancellationToken stop;
    if (c.send) {
      ASSERT_TRUE(stream.messages.try_send(7));
    }
    if (c.stop) stop.cancel();
    auto probe = spawn_probe(io, first_read_of(stream, stop, c.within));
    io.run_for(5s);
    ASSERT_TRUE(probe->returned());
    EXPECT_EQ(probe->value->is_stopped, c.seen.is_stopped);
    EXPECT_EQ(probe->value->is_timed_out, c.seen.is_timed_out);
    if (!c.seen.is_stopped) {
      EXPECT_EQ(probe->value->message, c.seen.message);
    }
    EXPECT_EQ(stream.messages.size() + (probe->value->message == 7 ? 1u : 0u), c.send ? 1u : 0u)
        << "a message is either read or left in the queue";
  }
}

// The control session's loop reads between two heartbeats this way: a message that was already
// taken when the tick came is still handed over, and the tick is reported beside it.
TEST(FirstReadTest, AMessageTakenAsTheTimeOutCameComesWithIt) {
  asio::io_context io;
  TakenStream stream{io};
  sync::CancellationToken stop;
  auto probe = spawn_probe(io, first_read_of(stream, stop, 0ns));
  poll(io);
  ASSERT_FALSE(probe->done) << "the race waits for the read it could not cancel";
  stream.gate.cancel();
  poll(io);
  ASSERT_TRUE(probe->returned());
  EXPECT_FALSE(probe->value->is_stopped);
  EXPECT_TRUE(probe->value->is_timed_out);
  EXPECT_EQ(probe->value->message, 7);
}

}  // namespace
}  // namespace vuru::core::control
