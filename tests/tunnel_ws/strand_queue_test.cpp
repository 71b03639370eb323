#include "core/tunnel_ws/strand_queue.hpp"

#include "tests/sync/queue_contract.hpp"
#include "tests/sync/task_probe.hpp"

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <vector>

namespace vuru::core::tunnel_ws {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using sync::testkit::poll;
using sync::testkit::expect_cancelled_receive_takes_nothing;
using sync::testkit::spawn_probe;

using IntQueue = StrandQueue<int>;

asio::awaitable<int> at_once(int value) { co_return value; }

// A producer that cannot wait queues past the bound and learns when a take makes room again.
TEST(StrandQueueTest, PushOverQueuesPastTheBoundAndRoomIsAnnounced) {
  asio::io_context io;
  IntQueue q{io.get_executor(), 2};
  int rings = 0;
  q.notify_on_room([&] { ++rings; });
  for (int i = 1; i <= 4; ++i) ASSERT_TRUE(q.push_over(i));
  EXPECT_TRUE(q.is_full());
  EXPECT_EQ(q.size(), 4u);
  std::vector<int> taken;
  while (auto item = q.try_take()) {
    taken.push_back(*item);
    // Only takes that leave the queue below its bound ring.
    EXPECT_EQ(rings, q.size() < 2 ? static_cast<int>(2 - q.size()) : 0);
  }
  EXPECT_EQ(taken, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_FALSE(q.is_full());
  q.close();
  EXPECT_FALSE(q.push_over(5));
}

TEST(StrandQueueTest, KeepsOrderWaitsAtItsBoundsAndDrainsAfterClose) {
  asio::io_context io;
  IntQueue q{io.get_executor(), 2};
  ASSERT_TRUE(q.try_send(1));
  ASSERT_TRUE(q.try_send(2));
  EXPECT_EQ(q.try_send(3).error(), sync::TrySendError::full);

  auto sender = spawn_probe(io, [&] { return q.send(3); });
  poll(io);
  EXPECT_FALSE(sender->done) << "a send waits while the queue is full";

  std::vector<int> received;
  auto receiver = spawn_probe(io, [&]() -> asio::awaitable<void> {
    for (int i = 0; i < 4; ++i) {
      auto item = co_await q.recv();
      if (!item) co_return;
      received.push_back(*item);
    }
  });
  poll(io);
  EXPECT_TRUE(sender->returned());
  EXPECT_EQ(received, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(receiver->done) << "a receive waits while the queue is empty";

  // A close ends the waiting receive once the queue is drained and refuses later sends.
  q.close();
  poll(io);
  EXPECT_TRUE(receiver->returned());
  auto late = spawn_probe(io, [&] { return q.send(4); });
  poll(io);
  ASSERT_TRUE(late->returned());
  EXPECT_FALSE(*late->value);
  EXPECT_EQ(q.try_send(5).error(), sync::TrySendError::closed);
}

TEST(StrandQueueTest, CancelledWaitsNeitherTakeNorQueue) {
  for (const bool change_first : {false, true}) {
    SCOPED_TRACE(change_first ? "change, then cancel" : "cancel, then change");
    asio::io_context io;
    IntQueue q{io.get_executor(), 1};
    ASSERT_NO_FATAL_FAILURE(expect_cancelled_receive_takes_nothing(io, q, change_first));

    asio::cancellation_signal send_signal;

    // The queue is full: the send waits until its cancellation.
    auto sender = spawn_probe(io, [&] { return q.send(2); }, send_signal.slot());
    poll(io);
    ASSERT_FALSE(sender->done);
    send_signal.emit(asio::cancellation_type::terminal);
    poll(io);
    ASSERT_TRUE(sender->aborted());
    auto taken = spawn_probe(io, [&] { return q.recv(); });
    poll(io);
    ASSERT_TRUE(taken->returned());
    EXPECT_EQ(**taken->value, 1);
    EXPECT_EQ(q.size(), 0u) << "the cancelled send queued nothing";
  }
}

TEST(StrandQueueTest, AReceiveThatLosesARaceWhileReadyTakesNothing) {
  asio::io_context io;
  IntQueue q{io.get_executor(), 1};
  ASSERT_TRUE(q.try_send(7));
  // Both branches could complete at once; the first one wins and the receive must take nothing.
  auto lost_recv = spawn_probe(io, [&]() -> asio::awaitable<int> {
    auto outcome = co_await (at_once(1) || q.recv());
    co_return static_cast<int>(outcome.index());
  });
  poll(io);
  ASSERT_TRUE(lost_recv->returned());
  EXPECT_EQ(*lost_recv->value, 0);
  EXPECT_EQ(q.size(), 1u);

  auto taken = spawn_probe(io, [&] { return q.recv(); });
  poll(io);
  ASSERT_TRUE(taken->returned());
  EXPECT_EQ(**taken->value, 7);
}

// A consumer that polls: try_take() hands items over in order without waiting, frees room for a
// waiting send, and says closed only once the queue is drained; the arrival hook runs for every
// item queued, a waiting send's included, and for the close.
TEST(StrandQueueTest, PollingTakesInOrderAndTheArrivalHookSeesEveryItemAndTheClose) {
  asio::io_context io;
  IntQueue q{io.get_executor(), 1};
  int arrivals = 0;
  q.notify_on_arrival([&] { ++arrivals; });
  EXPECT_EQ(q.try_take().error(), sync::TryRecvError::empty);
  ASSERT_TRUE(q.try_send(1));
  auto sender = spawn_probe(io, [&] { return q.send(2); });
  poll(io);
  ASSERT_FALSE(sender->done);
  EXPECT_EQ(arrivals, 1);

  EXPECT_EQ(q.try_take().value(), 1);
  poll(io);
  EXPECT_TRUE(sender->returned()) << "a take makes room for the waiting send";
  EXPECT_EQ(arrivals, 2);

  q.close();
  EXPECT_EQ(arrivals, 3);
  EXPECT_EQ(q.try_take().value(), 2) << "what was queued before the close is still taken";
  EXPECT_EQ(q.try_take().error(), sync::TryRecvError::closed);
}

}  // namespace
}  // namespace vuru::core::tunnel_ws
