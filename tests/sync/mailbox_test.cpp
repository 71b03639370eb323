#include "core/sync/mailbox.hpp"

#include "tests/sync/task_probe.hpp"

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vuru::core::sync {
namespace {

namespace asio = boost::asio;
using testkit::poll;
using testkit::spawn_probe;

using Box = Mailbox<int>;

// Takes every item until the mailbox is closed and drained.
asio::awaitable<std::vector<int>> drain(Box& box) {
  std::vector<int> got;
  for (;;) {
    auto next = co_await box.recv();
    if (!next) co_return got;
    got.push_back(*next);
  }
}

// A producer on another thread, pushing while the consumer parks and wakes over and over: every
// item arrives once, in order, and the close that follows them ends the consumer after the last.
TEST(MailboxTest, ItemsFromAnotherThreadArriveInOrderAndCloseEndsAfterThem) {
  constexpr int kItems = 20000;
  asio::io_context io;
  Box box;
  auto consumer = spawn_probe(io, [&]() { return drain(box); });
  poll(io);  // parked on an empty mailbox, its bell made
  std::thread producer{[sender = box.sender()] {
    for (int n = 0; n < kItems; ++n) ASSERT_TRUE(sender.push(n));
    sender.close();
  }};
  while (!consumer->done) io.run_one();
  producer.join();
  ASSERT_TRUE(consumer->returned());
  ASSERT_EQ(consumer->value->size(), static_cast<std::size_t>(kItems));
  for (int n = 0; n < kItems; ++n) ASSERT_EQ((*consumer->value)[n], n);
  EXPECT_FALSE(box.sender().push(1)) << "a closed mailbox takes nothing";
}

// Items pushed before the consumer first waits (no bell yet) are taken at once; a close with
// items left still hands them over first.
TEST(MailboxTest, ItemsQueuedBeforeTheFirstWaitAndBeforeCloseAreTaken) {
  asio::io_context io;
  Box box;
  ASSERT_TRUE(box.sender().push(1));
  ASSERT_TRUE(box.sender().push(2));
  box.close();
  auto consumer = spawn_probe(io, [&]() { return drain(box); });
  poll(io);
  ASSERT_TRUE(consumer->returned());
  EXPECT_EQ(*consumer->value, (std::vector<int>{1, 2}));
  EXPECT_EQ(box.try_recv().error(), TryRecvError::closed);
}

// Items taken and pushed in turns, so the queue wraps around its room and grows while wrapped:
// every item comes out once, in the order pushed.
TEST(MailboxTest, ItemsKeepTheirOrderWhenTheQueueWrapsAndGrows) {
  // Each step pushes `push` items, then takes `take`.
  struct Step {
    int push;
    int take;
  };
  const std::vector<std::vector<Step>> patterns = {
      {{3, 2}, {6, 0}},                  // grows with its oldest item mid-ring
      {{4, 3}, {3, 3}, {9, 5}, {2, 7}},  // wraps, then grows twice while wrapped
      {{1, 1}, {1, 1}, {5, 0}, {0, 5}},  // empties, restarts mid-ring
  };
  for (std::size_t p = 0; p < patterns.size(); ++p) {
    SCOPED_TRACE("pattern " + std::to_string(p));
    Box box;
    int pushed = 0;
    std::vector<int> taken;
    for (const Step& step : patterns[p]) {
      for (int i = 0; i < step.push; ++i) ASSERT_TRUE(box.sender().push(pushed++));
      for (int i = 0; i < step.take; ++i) {
        auto item = box.try_recv();
        ASSERT_TRUE(item);
        taken.push_back(*item);
      }
    }
    for (auto item = box.try_recv(); item; item = box.try_recv()) taken.push_back(*item);
    ASSERT_EQ(taken.size(), static_cast<std::size_t>(pushed));
    for (int n = 0; n < pushed; ++n) EXPECT_EQ(taken[n], n);
  }
}

// A parked wait that is cancelled throws operation_aborted and takes nothing: the item pushed
// after it goes to the next wait.
TEST(MailboxTest, ACancelledWaitTakesNothing) {
  asio::io_context io;
  Box box;
  asio::cancellation_signal cancel;
  auto first = spawn_probe(io, [&]() { return box.recv(); }, cancel.slot());
  poll(io);
  ASSERT_FALSE(first->done);
  cancel.emit(asio::cancellation_type::terminal);
  poll(io);
  EXPECT_TRUE(first->aborted());

  ASSERT_TRUE(box.sender().push(7));
  auto second = spawn_probe(io, [&]() { return box.recv(); });
  poll(io);
  ASSERT_TRUE(second->returned());
  ASSERT_TRUE(second->value->has_value());
  EXPECT_EQ(**second->value, 7);
}

// A wait woken by a push but cancelled before it resumes leaves the item for the next one.
TEST(MailboxTest, AWaitCancelledAfterItsWakeLeavesTheItem) {
  asio::io_context io;
  Box box;
  asio::cancellation_signal cancel;
  auto first = spawn_probe(io, [&]() { return box.recv(); }, cancel.slot());
  poll(io);
  // In one handler, as when the other branch of a race wins: the wake is posted, then the
  // cancellation reaches the waiter before the wake runs.
  asio::post(io, [&] {
    EXPECT_TRUE(box.sender().push(3));
    cancel.emit(asio::cancellation_type::terminal);
  });
  poll(io);
  EXPECT_TRUE(first->aborted());
  EXPECT_EQ(box.try_recv().value(), 3);
}

// The consumer's end lives in a coroutine frame that goes with its io_context, as a worker's
// inbox does: a producer that outlives both is refused and touches nothing of them.
TEST(MailboxTest, AProducerOutlivingTheConsumerAndItsContextIsRefused) {
  std::optional<Box::Sender> sender;
  {
    asio::io_context io;
    auto consumer = spawn_probe(io, [&]() -> asio::awaitable<void> {
      Box box;
      sender.emplace(box.sender());
      (void)co_await box.recv();
    });
    poll(io);  // parked: the bell exists
    ASSERT_FALSE(consumer->done);
    ASSERT_TRUE(sender.has_value());
  }
  EXPECT_FALSE(sender->push(1));
  sender->close();
}

}  // namespace
}  // namespace vuru::core::sync
