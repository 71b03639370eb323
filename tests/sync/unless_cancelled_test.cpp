#include "core/sync/unless_cancelled.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "core/sync/bounded_queue.hpp"
#include "tests/sync/task_probe.hpp"

namespace vuru::core::sync {
namespace {

namespace asio = boost::asio;
using testkit::poll;
using testkit::spawn_probe;

using Queue = BoundedQueue<int>;

// The value a race took from `queue`, -1 for a closed queue, or none when the token won.
auto race(Queue queue, CancellationToken token) {
  return [queue, token]() -> asio::awaitable<std::optional<int>> {
    auto next = queue.recv();
    auto taken = co_await unless_cancelled(token, std::move(next));
    if (!taken) co_return std::nullopt;
    co_return *taken ? **taken : -1;
  };
}

TEST(UnlessCancelledTest, TheFirstToArriveDecidesAndATakenValueIsNeverDropped) {
  struct Case {
    const char* name;
    bool send;
    bool cancel;
    std::optional<int> result;
    std::size_t left_in_queue;
  };
  const Case cases[] = {
      {"the value first", true, false, 7, 0},
      {"the token first", false, true, std::nullopt, 0},
      // Both wake in the same handler: the value taken from the queue comes back.
      {"together", true, true, 7, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    Queue queue{4};
    CancellationToken token;
    auto probe = spawn_probe(io, race(queue, token));
    poll(io);
    ASSERT_FALSE(probe->done);
    asio::post(io, [&] {
      if (c.send) (void)queue.try_send(7);
      if (c.cancel) token.cancel();
    });
    poll(io);
    ASSERT_TRUE(probe->returned());
    EXPECT_EQ(*probe->value, c.result);
    EXPECT_EQ(queue.size(), c.left_in_queue);
  }
}

TEST(UnlessCancelledTest, ACancelledTokenTakesNothingFromTheWait) {
  asio::io_context io;
  Queue queue{4};
  CancellationToken token;
  token.cancel();
  auto probe = spawn_probe(io, race(queue, token));
  poll(io);
  ASSERT_TRUE(probe->returned());
  EXPECT_EQ(*probe->value, std::nullopt);
  // A value sent after the race stays for the next reader.
  ASSERT_TRUE(queue.try_send(3));
  poll(io);
  EXPECT_EQ(queue.size(), 1u);
}

}  // namespace
}  // namespace vuru::core::sync
