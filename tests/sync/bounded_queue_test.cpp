/*
 * Checks a bounded queue through its non-blocking calls and its awaitable send and receive, on a
 * single-threaded context and on a thread pool. In the single-threaded tests an operation is
 * spawned as a probe and the context is polled until nothing can move; the probe then tells
 * whether the operation still waits, returned or was aborted. Waiters resume only through the
 * context, so each change to the queue needs another poll before its effect on a waiter can be
 * checked. Copies of a queue object refer to one shared queue, which the pool test relies on when
 * its coroutines capture the queue by value.
 */
#include "core/sync/bounded_queue.hpp"

#include "tests/sync/queue_contract.hpp"
#include "tests/sync/task_probe.hpp"

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <numeric>
#include <vector>

namespace vuru::core::sync {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using testkit::poll;
using testkit::expect_cancelled_receive_takes_nothing;
using testkit::spawn_probe;

using Queue = BoundedQueue<int>;

// Stops at the first refusal, so an empty queue and a closed, drained one both end the loop.
// Nothing here waits.
std::vector<int> drain_now(const Queue& q) {
  std::vector<int> out;
  for (auto r = q.try_recv(); r; r = q.try_recv()) out.push_back(*r);
  return out;
}

TEST(BoundedQueueTest, KeepsOrderAndRefusesWhenFullOrEmpty) {
  Queue q{2};
  EXPECT_EQ(q.capacity(), 2u);
  EXPECT_EQ(q.try_recv().error(), TryRecvError::empty);
  EXPECT_TRUE(q.try_send(1));
  EXPECT_TRUE(q.try_send(2));
  // The refused 3 must leave no trace: taking 1 frees a slot for 4, and the final drain gives 2,
  // 4.
  EXPECT_EQ(q.try_send(3).error(), TrySendError::full);
  EXPECT_EQ(q.size(), 2u);
  EXPECT_EQ(q.try_recv().value(), 1);
  EXPECT_TRUE(q.try_send(4));
  EXPECT_EQ(drain_now(q), (std::vector<int>{2, 4}));
}

// A move-only item shows who owns it after each call: the caller's pointer becomes null only when
// the queue accepted the item.
TEST(BoundedQueueTest, OfferQueuesWhenThereIsRoomAndOtherwiseKeepsTheItem) {
  using Items = BoundedQueue<std::unique_ptr<int>>;
  Items q{1};
  auto first = std::make_unique<int>(1);
  EXPECT_TRUE(q.offer(first));
  EXPECT_EQ(first, nullptr) << "a queued item is moved from";

  auto second = std::make_unique<int>(2);
  EXPECT_EQ(q.offer(second).error(), TrySendError::full);
  ASSERT_NE(second, nullptr) << "a refused item stays with the caller";
  EXPECT_EQ(*second, 2);

  q.close();
  // The queue is still full here as well as closed, and closed is the error reported.
  EXPECT_EQ(q.offer(second).error(), TrySendError::closed);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(*q.try_recv().value(), 1);
  EXPECT_EQ(q.try_recv().error(), TryRecvError::closed);
}

TEST(BoundedQueueTest, SendWaitsWhileFullAndRecvWhileEmpty) {
  asio::io_context io;
  Queue q{1};
  ASSERT_TRUE(q.try_send(1));

  auto sender = spawn_probe(io, [&] { return q.send(2); });
  poll(io);
  EXPECT_FALSE(sender->done);
  EXPECT_EQ(q.try_recv().value(), 1);
  EXPECT_FALSE(sender->done) << "making room never runs the sender inline";
  poll(io);
  ASSERT_TRUE(sender->returned());
  EXPECT_TRUE(sender->value->has_value());

  // Empties the queue again, so that the receive below has to wait.
  EXPECT_EQ(q.try_recv().value(), 2);
  auto receiver = spawn_probe(io, [&] { return q.recv(); });
  poll(io);
  EXPECT_FALSE(receiver->done);
  ASSERT_TRUE(q.try_send(3));
  poll(io);
  ASSERT_TRUE(receiver->returned());
  EXPECT_EQ(receiver->value->value(), 3);
}

TEST(BoundedQueueTest, CloseWakesEveryoneAndLeavesQueuedItemsToDrain) {
  asio::io_context io;
  Queue full{1};
  Queue empty{1};
  ASSERT_TRUE(full.try_send(1));
  auto blocked_sender = spawn_probe(io, [&] { return full.send(2); });
  auto receiver_a = spawn_probe(io, [&] { return empty.recv(); });
  auto receiver_b = spawn_probe(io, [&] { return empty.recv(); });
  poll(io);
  ASSERT_FALSE(blocked_sender->done || receiver_a->done || receiver_b->done);

  full.close();
  empty.close();
  // Closing a second time must change nothing for the receivers already woken.
  empty.close();
  poll(io);
  ASSERT_TRUE(blocked_sender->returned());
  EXPECT_FALSE(blocked_sender->value->has_value()) << "a waiting send gets Closed";
  for (const auto& r : {receiver_a, receiver_b}) {
    ASSERT_TRUE(r->returned());
    EXPECT_FALSE(r->value->has_value()) << "a waiting receive gets Closed";
  }

  EXPECT_TRUE(full.is_closed());
  EXPECT_EQ(full.try_send(3).error(), TrySendError::closed);
  // The loop ends on the first receive that reports closed, which comes only after the item queued
  // before closing was handed over.
  auto drained = spawn_probe(io, [&]() -> asio::awaitable<std::vector<int>> {
    std::vector<int> got;
    for (auto r = co_await full.recv(); r; r = co_await full.recv()) got.push_back(*r);
    co_return got;
  });
  poll(io);
  ASSERT_TRUE(drained->returned());
  EXPECT_EQ(*drained->value, (std::vector<int>{1})) << "what was queued before closing drains";
  EXPECT_EQ(full.try_recv().error(), TryRecvError::closed);
}

// A wait whose cancellation is requested before it runs neither takes nor queues an item, even
// when the change it waited for arrived first and woke it.
TEST(BoundedQueueTest, CancelledWaitsNeitherTakeNorQueue) {
  for (const bool change_first : {false, true}) {
    SCOPED_TRACE(change_first ? "change, then cancel" : "cancel, then change");
    asio::io_context io;
    Queue q{1};
    // The send half below needs the queue to hold 1 once this returns: it fills the only slot, so
    // the send of 2 has to wait, and it is the item taken out to make room.
    ASSERT_NO_FATAL_FAILURE(expect_cancelled_receive_takes_nothing(io, q, change_first));

    asio::cancellation_signal send_signal;

    auto sender = spawn_probe(io, [&] { return q.send(2); }, send_signal.slot());
    poll(io);
    // Cancellation and change happen inside one handler, so the sender cannot resume between them
    // and both orders are really tested.
    asio::post(io, [&] {
      if (!change_first) send_signal.emit(asio::cancellation_type::terminal);
      EXPECT_EQ(q.try_recv().value(), 1);
      if (change_first) send_signal.emit(asio::cancellation_type::terminal);
    });
    poll(io);
    ASSERT_TRUE(sender->aborted());
    // The handler took the 1, so a size of 1 here would mean that the 2 had been queued after all.
    EXPECT_EQ(q.size(), 0u) << "the cancelled send queued nothing";
  }
}

// Racing a ready send or receive against another branch of `||`: whichever branch wins, the
// queue shows exactly what the result claims.
TEST(BoundedQueueTest, OperationsRacedWithOrHappenExactlyWhenTheyWin) {
  for (const bool queue_op_first : {false, true}) {
    SCOPED_TRACE(queue_op_first ? "queue operation listed first" : "queue operation listed second");
    asio::io_context io;
    Queue q{1};
    auto send_won = spawn_probe(io, [&]() -> asio::awaitable<bool> {
      // The index of the result names the winning branch, so the queue operation is 0 when listed
      // first and 1 when listed second.
      if (queue_op_first) co_return (co_await (q.send(1) || asio::post(asio::use_awaitable))).index() == 0;
      co_return (co_await (asio::post(asio::use_awaitable) || q.send(1))).index() == 1;
    });
    // Running out of work leaves the context stopped, so it has to be restarted before the receive
    // below can run.
    io.run();
    ASSERT_TRUE(send_won->returned());
    EXPECT_EQ(q.size(), *send_won->value ? 1u : 0u);

    (void)q.try_send(7);
    // The queue holds one item whichever branch won before: the 1 if the send did, otherwise the
    // 7.
    auto recv_won = spawn_probe(io, [&]() -> asio::awaitable<bool> {
      if (queue_op_first) co_return (co_await (q.recv() || asio::post(asio::use_awaitable))).index() == 0;
      co_return (co_await (asio::post(asio::use_awaitable) || q.recv())).index() == 1;
    });
    poll(io);
    ASSERT_TRUE(recv_won->returned());
    EXPECT_EQ(q.size(), *recv_won->value ? 0u : 1u);
  }
}

// Producers and consumers on a pool, a queue far smaller than the traffic: every item arrives
// exactly once, each consumer sees each producer's items in order, on the consumer's own strand.
TEST(BoundedQueueTest, ConcurrentProducersAndConsumersDeliverEachItemOnce) {
  // Each item encodes its producer and position as p * 3000 + i, so 7001 is item 1001 of producer
  // 2, and dividing by 3000 gives the producer back.
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 3000;
  constexpr int kConsumers = 3;
  asio::thread_pool pool{4};
  Queue q{8};
  auto producers_left = std::make_shared<std::atomic<int>>(kProducers);
  for (int p = 0; p < kProducers; ++p) {
    asio::co_spawn(
        asio::make_strand(pool),
        [q, p, producers_left]() -> asio::awaitable<void> {
          for (int i = 0; i < kPerProducer; ++i) {
            if (!co_await q.send(p * kPerProducer + i)) co_return;
          }
          // The count before the decrement is 1 only for the last producer to finish. Closing any
          // earlier would refuse the sends of the others and lose their items.
          if (producers_left->fetch_sub(1) == 1) q.close();
        },
        asio::detached);
  }
  struct Received {
    std::vector<int> items;
    bool in_producer_order = true;
    bool on_own_strand = true;
  };
  std::vector<std::shared_ptr<testkit::TaskProbe<Received>>> consumers;
  for (int c = 0; c < kConsumers; ++c) {
    auto strand = asio::make_strand(pool);
    consumers.push_back(spawn_probe(strand, [q, strand]() -> asio::awaitable<Received> {
      Received got;
      // Starts below every item, since producer 0 begins with 0 and the check refuses equal
      // values.
      std::vector<int> last(kProducers, -1);
      for (auto r = co_await q.recv(); r; r = co_await q.recv()) {
        if (!strand.running_in_this_thread()) got.on_own_strand = false;
        const int producer = *r / kPerProducer;
        // Other consumers take items in between, so a consumer may see gaps; its items from one
        // producer need only keep rising.
        if (*r <= last[producer]) got.in_producer_order = false;
        last[producer] = *r;
        got.items.push_back(*r);
      }
      co_return got;
    }));
  }
  // The probes are read without locks below, so all work on the pool must have ended first.
  pool.join();

  std::vector<int> all;
  for (const auto& c : consumers) {
    ASSERT_TRUE(c->returned());
    EXPECT_TRUE(c->value->in_producer_order);
    EXPECT_TRUE(c->value->on_own_strand);
    all.insert(all.end(), c->value->items.begin(), c->value->items.end());
  }
  std::sort(all.begin(), all.end());
  // The sorted result must be exactly 0 to 11999, so a lost item and a duplicate both show up.
  std::vector<int> expected(kProducers * kPerProducer);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(all, expected);
}

}  // namespace
}  // namespace vuru::core::sync
