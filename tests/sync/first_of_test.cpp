/*
 * Tests first_of, which takes a vector of waits and returns a vector of results, since several
 * waits may complete together. One test calls it round after round over three queues and checks
 * that no item is lost, repeated or reordered. The other covers a wait that throws and a caller
 * that is cancelled.
 */
#include "core/sync/first_of.hpp"

#include "core/sync/bounded_queue.hpp"
#include "tests/sync/task_probe.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <vector>

namespace vuru::core::sync {
namespace {

namespace asio = boost::asio;
using testkit::poll;
using testkit::spawn_probe;

using Queue = BoundedQueue<int>;

struct Arrival {
  std::size_t source = 0;
  int value = 0;
};

// Tags a received item with its source so that results can be told apart. A receive that gives no
// item becomes -1, a value the tests never send.
asio::awaitable<Arrival> take(Queue queue, std::size_t source) {
  auto item = co_await queue.recv();
  co_return Arrival{source, item ? *item : -1};
}

// Three sources filled in the same handlers, so their waiters wake together: every item still
// arrives exactly once and in its source's order.
TEST(FirstOfTest, WaitsThatCompleteTogetherLoseNothing) {
  constexpr int kItems = 500;
  asio::io_context io;
  const std::array<Queue, 3> queues{Queue{kItems}, Queue{kItems}, Queue{kItems}};
  std::array<std::vector<int>, 3> received;

  auto consumer = spawn_probe(io, [&]() -> asio::awaitable<void> {
    std::size_t total = 0;
    // Counts items rather than rounds, as one round may return up to three; the loop ends at 3 *
    // 500 = 1500.
    while (total < 3 * static_cast<std::size_t>(kItems)) {
      std::vector<asio::awaitable<Arrival>> waits;
      for (std::size_t i = 0; i < queues.size(); ++i) waits.push_back(take(queues[i], i));
      auto arrived = co_await first_of(std::move(waits));
      for (const Arrival& a : arrived) {
        received[a.source].push_back(a.value);
        ++total;
      }
    }
  });
  for (int n = 0; n < kItems; ++n) {
    // Filling the queues in one handler keeps the consumer from running between the sends.
    asio::post(io, [&, n] {
      for (const auto& q : queues) (void)q.try_send(n);
    });
    poll(io);
  }
  // Stops once a poll runs nothing, so a lost item fails the check below instead of looping
  // forever.
  while (!consumer->done && poll(io) > 0) {
  }
  ASSERT_TRUE(consumer->returned());
  std::vector<int> expected(kItems);
  for (int n = 0; n < kItems; ++n) expected[static_cast<std::size_t>(n)] = n;
  for (const auto& got : received) EXPECT_EQ(got, expected);
  for (const auto& q : queues) EXPECT_EQ(q.size(), 0u);
}

TEST(FirstOfTest, AFailedWaitIsRethrownAndACancelledCallerIsAborted) {
  asio::io_context io;
  Queue idle{1};
  auto failing = spawn_probe(io, [&]() -> asio::awaitable<std::vector<Arrival>> {
    std::vector<asio::awaitable<Arrival>> waits;
    waits.push_back(take(idle, 0));
    waits.push_back([]() -> asio::awaitable<Arrival> {
      throw std::runtime_error("broken source");
      // Never reached, but co_return makes the lambda a coroutine, so the throw happens when it is
      // awaited and not while the vector is built.
      co_return Arrival{};
    }());
    co_return co_await first_of(std::move(waits));
  });
  asio::cancellation_signal stop;
  auto cancelled = spawn_probe(
      io,
      [&]() -> asio::awaitable<std::vector<Arrival>> {
        std::vector<asio::awaitable<Arrival>> waits;
        waits.push_back(take(idle, 0));
        co_return co_await first_of(std::move(waits));
      },
      stop.slot());
  poll(io);
  EXPECT_FALSE(failing->done) << "a failure alone does not end the wait while another may still succeed";
  // Both callers wait on the same queue; cancelling this one before the send leaves 7 for the
  // failing one.
  stop.emit(asio::cancellation_type::terminal);
  poll(io);
  EXPECT_TRUE(cancelled->aborted());
  ASSERT_TRUE(idle.try_send(7));
  poll(io);
  // The item completes the last open wait, and the stored failure is then rethrown instead of the
  // item being returned.
  ASSERT_TRUE(failing->done);
  ASSERT_TRUE(failing->failure);
  EXPECT_THROW(std::rethrow_exception(failing->failure), std::runtime_error);
}

}  // namespace
}  // namespace vuru::core::sync
