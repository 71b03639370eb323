/*
 * Follows a channel that keeps only its newest value, with a version that each receiver compares
 * to the last one it saw. Most tests park changed() in a probe and step an io_context by hand, so
 * they can look at the state between a send and the wake it causes. They cover bursts, sends that
 * change nothing, closing and cancellation. The last test moves the same traffic to a thread pool,
 * where order and strand use are checked under real concurrency.
 */
#include "core/sync/watch.hpp"

#include "tests/sync/task_probe.hpp"

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace vuru::core::sync {
namespace {

namespace asio = boost::asio;
using testkit::poll;
using testkit::spawn_probe;

using Value = Watch<int>;

TEST(WatchTest, ReceiversTrackTheVersionTheyLastSaw) {
  Value::Sender tx{0};
  auto rx = tx.subscribe();
  EXPECT_FALSE(rx.has_changed()) << "subscribing counts the current value as seen";

  tx.send(1);
  tx.send(2);
  EXPECT_TRUE(rx.has_changed());
  EXPECT_EQ(rx.borrow(), 2);
  EXPECT_TRUE(rx.has_changed()) << "borrow() does not mark the value seen";

  // Copied before the update below, so it carries the older seen version; marking the value seen
  // through rx leaves the copy's mark alone.
  auto copy = rx;
  EXPECT_EQ(rx.borrow_and_update(), 2);
  EXPECT_FALSE(rx.has_changed());
  EXPECT_TRUE(copy.has_changed()) << "a copy starts where its original was and moves on its own";
  EXPECT_EQ(tx.receiver_count(), 2u);
  EXPECT_EQ(tx.borrow(), 2);
}

TEST(WatchTest, ChangedWaitsForANewVersionAndCollapsesABurst) {
  asio::io_context io;
  Value::Sender tx{0};
  auto rx = tx.subscribe();

  auto first = spawn_probe(io, [&] { return rx.changed(); });
  poll(io);
  EXPECT_FALSE(first->done);
  tx.send(1);
  EXPECT_FALSE(first->done) << "a send never runs the receiver inline";
  poll(io);
  ASSERT_TRUE(first->returned());
  EXPECT_TRUE(first->value->has_value());
  EXPECT_FALSE(rx.has_changed()) << "changed() marks the version seen";

  tx.send(2);
  tx.send(3);
  // The changed() above marked only the version of value 1, so 2 and 3 are both unseen here. One
  // call covers them, and the next has nothing left to report.
  auto second = spawn_probe(io, [&] { return rx.changed(); });
  poll(io);
  ASSERT_TRUE(second->returned()) << "an unseen version is reported without waiting";
  EXPECT_EQ(rx.borrow(), 3);

  auto third = spawn_probe(io, [&] { return rx.changed(); });
  poll(io);
  EXPECT_FALSE(third->done) << "the burst was one change for this receiver";
}

TEST(WatchTest, SendIfModifiedPublishesOnlyRealChanges) {
  asio::io_context io;
  Value::Sender tx{5};
  auto rx = tx.subscribe();
  auto waiting = spawn_probe(io, [&] { return rx.changed(); });
  poll(io);

  // The callback's result decides: false publishes no version and leaves the parked receiver
  // asleep, true wakes it.
  EXPECT_FALSE(tx.send_if_modified([](int&) { return false; }));
  poll(io);
  EXPECT_FALSE(waiting->done);
  EXPECT_FALSE(rx.has_changed());

  EXPECT_TRUE(tx.send_if_modified([](int& v) {
    v = 6;
    return true;
  }));
  poll(io);
  ASSERT_TRUE(waiting->returned());
  EXPECT_EQ(rx.borrow_and_update(), 6);

  // The callback returns nothing, so there is no way to decline: the new value 6 + 1 = 7 is
  // published.
  tx.send_modify([](int& v) { v += 1; });
  EXPECT_TRUE(rx.has_changed());
  EXPECT_EQ(rx.borrow(), 7);
}

TEST(WatchTest, ChangedReportsClosedOnlyAfterTheLastValueWasSeen) {
  asio::io_context io;
  // Held in an optional so that reset() can destroy the sender mid-test, which is what closes the
  // channel.
  std::optional<Value::Sender> tx{std::in_place, 0};
  auto rx = tx->subscribe();
  // A separate copy, because the wait on it marks the change seen for parked only; rx still has
  // value 1 unseen when its own turn comes after the close.
  auto parked = rx;
  auto woken_by_close = spawn_probe(io, [&] { return parked.changed(); });
  poll(io);
  ASSERT_FALSE(woken_by_close->done);

  tx->send(1);
  tx.reset();
  poll(io);
  ASSERT_TRUE(woken_by_close->returned());
  EXPECT_TRUE(woken_by_close->value->has_value()) << "the value sent before closing comes first";

  auto unseen = spawn_probe(io, [&] { return rx.changed(); });
  poll(io);
  ASSERT_TRUE(unseen->returned());
  EXPECT_TRUE(unseen->value->has_value());

  auto closed = spawn_probe(io, [&] { return rx.changed(); });
  poll(io);
  ASSERT_TRUE(closed->returned());
  EXPECT_FALSE(closed->value->has_value());
  EXPECT_EQ(rx.borrow(), 1) << "receivers keep the last value";
}

// A changed() whose cancellation is requested before it runs leaves the change unseen, even
// when the change arrived first and woke it.
TEST(WatchTest, CancelledChangedLeavesTheChangeUnseen) {
  for (const bool send_first : {false, true}) {
    SCOPED_TRACE(send_first ? "send, then cancel" : "cancel, then send");
    asio::io_context io;
    Value::Sender tx{0};
    auto rx = tx.subscribe();
    asio::cancellation_signal signal;
    auto probe = spawn_probe(io, [&] { return rx.changed(); }, signal.slot());
    poll(io);
    // Both steps run inside one handler, so the waiter cannot resume between them and finds the
    // send and the cancellation together.
    asio::post(io, [&] {
      if (!send_first) signal.emit(asio::cancellation_type::terminal);
      tx.send(1);
      if (send_first) signal.emit(asio::cancellation_type::terminal);
    });
    poll(io);
    ASSERT_TRUE(probe->aborted());
    EXPECT_TRUE(rx.has_changed());
  }
}

// A sender thread and receivers on strands of a pool: each receiver sees strictly increasing
// values on its own strand, ends with the last value sent, then sees Closed.
TEST(WatchTest, ConcurrentReceiversFollowTheSenderToItsLastValue) {
  constexpr int kLast = 20000;
  asio::thread_pool pool{4};
  std::optional<Value::Sender> tx{std::in_place, 0};
  struct Seen {
    int last = 0;
    bool increasing = true;
    bool on_own_strand = true;
  };
  std::vector<std::shared_ptr<testkit::TaskProbe<Seen>>> probes;
  for (int i = 0; i < 3; ++i) {
    auto strand = asio::make_strand(pool);
    // Subscribing happens here, before the sender thread starts, so each receiver counts 0 as seen
    // and no send can come before its subscription.
    probes.push_back(
        spawn_probe(strand, [strand, rx = tx->subscribe()]() mutable -> asio::awaitable<Seen> {
          Seen seen;
          while (co_await rx.changed()) {
            if (!strand.running_in_this_thread()) seen.on_own_strand = false;
            // The value may be newer than the one that caused the wake. Marking whatever is read
            // as seen keeps the next changed() from reporting it again: with a plain borrow(), a
            // wake for 5 could read 6, and the wake for 6 would read 6 again and break the strict
            // increase.
            const int v = rx.borrow_and_update();
            if (v <= seen.last) seen.increasing = false;
            seen.last = v;
          }
          co_return seen;
        }));
  }
  std::thread sender{[&] {
    for (int i = 1; i <= kLast; ++i) tx->send(i);
    // Closing after the last send is what ends the receivers' loops; without it they would stay
    // parked and pool.join() would not return.
    tx.reset();
  }};
  sender.join();
  // The probes are filled in on pool threads without a lock, so they may be read only after this
  // join.
  pool.join();

  for (const auto& probe : probes) {
    ASSERT_TRUE(probe->returned());
    EXPECT_TRUE(probe->value->increasing);
    EXPECT_TRUE(probe->value->on_own_strand);
    EXPECT_EQ(probe->value->last, kLast);
  }
}

}  // namespace
}  // namespace vuru::core::sync
