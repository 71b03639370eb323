#include "core/sync/broadcast.hpp"

#include "core/sync/cancellation.hpp"
#include "tests/sync/task_probe.hpp"

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <thread>
#include <variant>
#include <vector>

namespace vuru::core::sync {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using testkit::poll;
using testkit::spawn_probe;

using Channel = Broadcast<int>;
using Results = std::vector<Channel::RecvResult>;

// Everything the receiver can take without waiting, up to and including Closed.
Results drain_now(Channel::Receiver& rx) {
  Results out;
  while (auto r = rx.try_recv()) {
    out.push_back(*r);
    if (std::holds_alternative<Closed>(*r)) break;
  }
  return out;
}

struct LagCase {
  std::size_t capacity;
  int sent;
  friend void PrintTo(const LagCase& c, std::ostream* os) {
    *os << "capacity " << c.capacity << ", sent " << c.sent;
  }
};

class BroadcastLagTest : public ::testing::TestWithParam<LagCase> {};

// A receiver that did not read while `sent` items went by, read through the waiting path: one lag
// report for what was overwritten, then the newest `capacity` items in order.
TEST_P(BroadcastLagTest, ReportsLossOnceThenContinuesWithOldestHeld) {
  const auto [capacity, sent] = GetParam();
  const int held = std::min(sent, static_cast<int>(capacity));
  const int lost = sent - held;
  asio::io_context io;
  Channel::Sender tx{capacity};
  auto rx = tx.subscribe();
  for (int i = 1; i <= sent; ++i) ASSERT_EQ(tx.send(i), 1u);

  auto probe = spawn_probe(io, [&]() -> asio::awaitable<Results> {
    Results got;
    for (int i = 0; i < held + (lost > 0 ? 1 : 0); ++i) got.push_back(co_await rx.recv());
    co_return got;
  });
  io.run();
  ASSERT_TRUE(probe->returned());

  Results expected;
  if (lost > 0) expected.emplace_back(Lagged{static_cast<std::uint64_t>(lost)});
  for (int item = lost + 1; item <= sent; ++item) expected.emplace_back(item);
  EXPECT_EQ(*probe->value, expected);
  EXPECT_FALSE(rx.try_recv().has_value()) << "nothing more while the channel is open";
}

INSTANTIATE_TEST_SUITE_P(Cases, BroadcastLagTest,
                         ::testing::Values(LagCase{2048, 2049}, LagCase{2048, 2048},
                                           LagCase{4, 11}, LagCase{1, 3}, LagCase{3, 0},
                                           // The slots grow with what is sent: part of the way,
                                           // and past a capacity that is no doubling of the first.
                                           LagCase{100, 60}, LagCase{100, 250}));

TEST(BroadcastTest, ReceiverSeesOnlyItemsSentAfterItSubscribed) {
  Channel::Sender tx{8};
  EXPECT_EQ(tx.send(1), 0u) << "no receiver: dropped, not an error";
  auto early = tx.subscribe();
  EXPECT_EQ(tx.send(2), 1u);
  auto late = tx.subscribe();
  EXPECT_EQ(tx.send(3), 2u);

  EXPECT_EQ(drain_now(early), (Results{2, 3}));
  EXPECT_EQ(drain_now(late), (Results{3}));

  auto again = late.resubscribe();
  tx.send(4);
  EXPECT_EQ(drain_now(again), (Results{4}));
  EXPECT_EQ(drain_now(late), (Results{4}));
}

TEST(BroadcastTest, ReceiversKeepTheirOwnPositions) {
  Channel::Sender tx{2};
  auto fast = tx.subscribe();
  auto slow = tx.subscribe();
  for (int i = 1; i <= 5; ++i) {
    tx.send(i);
    EXPECT_EQ(drain_now(fast), (Results{i})) << "a slow receiver never holds a fast one back";
  }
  EXPECT_EQ(drain_now(slow), (Results{Lagged{3}, 4, 5}));

  // Dropping a receiver that still had items to read leaves the others' items intact.
  auto dropped = std::make_optional(tx.subscribe());
  tx.send(6);
  dropped.reset();
  EXPECT_EQ(tx.receiver_count(), 2u);
  EXPECT_EQ(drain_now(slow), (Results{6}));
  EXPECT_EQ(drain_now(fast), (Results{6}));
}

// A receiver that keeps only some items passes the others over, whether it reads first or last,
// never copies them, still reports what it lost, and leaves the other receivers every item.
TEST(BroadcastTest, ReceiverKeepingOnlySomeItemsPassesTheRestOver) {
  struct Counted {
    int value = 0;
    std::shared_ptr<int> copies = std::make_shared<int>(0);
    Counted(int v, std::shared_ptr<int> c) : value{v}, copies{std::move(c)} {}
    Counted(const Counted& other) : value{other.value}, copies{other.copies} { ++*copies; }
    Counted(Counted&&) = default;
    Counted& operator=(const Counted&) = default;
    Counted& operator=(Counted&&) = default;
  };
  using Counting = Broadcast<Counted>;
  const auto values = [](std::vector<Counting::RecvResult> results) {
    std::vector<std::string> out;
    for (const auto& r : results) {
      if (const auto* item = std::get_if<Counted>(&r)) out.push_back(std::to_string(item->value));
      if (const auto* lag = std::get_if<Lagged>(&r)) out.push_back("lagged " + std::to_string(lag->lost));
    }
    return out;
  };
  const auto drain = [](Counting::Receiver& rx) {
    std::vector<Counting::RecvResult> out;
    while (auto r = rx.try_recv()) out.push_back(std::move(*r));
    return out;
  };
  auto copies = std::make_shared<int>(0);
  Counting::Sender tx{4};
  auto even = tx.subscribe();
  even.keep_only([](const Counted& c) { return c.value % 2 == 0; });
  auto all = tx.subscribe();
  for (int i = 1; i <= 3; ++i) tx.send(Counted{i, copies});
  // The filtering receiver reads first: the odd items are passed over uncopied.
  EXPECT_EQ(values(drain(even)), (std::vector<std::string>{"2"}));
  EXPECT_EQ(*copies, 1);
  EXPECT_EQ(values(drain(all)), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(*copies, 1) << "the last reader takes each item";

  // The filtering receiver reads last, after falling behind.
  for (int i = 4; i <= 9; ++i) tx.send(Counted{i, copies});
  EXPECT_EQ(values(drain(all)), (std::vector<std::string>{"lagged 2", "6", "7", "8", "9"}));
  EXPECT_EQ(values(drain(even)), (std::vector<std::string>{"lagged 2", "6", "8"}));
  EXPECT_EQ(*copies, 5);
}

// A parked receiver that keeps only some items is not woken for the others, nor does it lag
// however many of them go by; the receivers beside it still get every item.
TEST(BroadcastTest, ParkedFilteringReceiverIsNotWokenForItemsItPassesOver) {
  asio::io_context io;
  Channel::Sender tx{4};
  auto even = tx.subscribe();
  even.keep_only([](int v) { return v % 2 == 0; });
  auto all = tx.subscribe();
  auto probe = spawn_probe(io, [&] { return even.recv(); });
  poll(io);
  ASSERT_FALSE(probe->done);

  for (int i = 1; i <= 11; i += 2) EXPECT_EQ(tx.send(i), 2u);
  EXPECT_EQ(poll(io), 0u) << "nothing resumed for an item it passes over";
  tx.send(12);
  poll(io);
  ASSERT_TRUE(probe->returned());
  EXPECT_EQ(*probe->value, Channel::RecvResult{12}) << "no lag for what went by unwanted";
  EXPECT_EQ(drain_now(all), (Results{Lagged{3}, 7, 9, 11, 12}));
}

// An item is kept while some receiver keeps everything or its filter accepts it; with no
// receiver, or only ones that pass it over, a sender may skip making it.
TEST(BroadcastTest, IsKeptAsksTheReceiversFilters) {
  Channel::Sender tx{4};
  EXPECT_FALSE(tx.is_kept(2)) << "no receiver";
  auto even = tx.subscribe();
  even.keep_only([](int v) { return v % 2 == 0; });
  EXPECT_TRUE(tx.is_kept(2));
  EXPECT_FALSE(tx.is_kept(3));
  {
    auto all = tx.subscribe();
    EXPECT_TRUE(tx.is_kept(3)) << "a receiver without a filter keeps everything";
  }
  EXPECT_FALSE(tx.is_kept(3));
}

TEST(BroadcastTest, ClosesWhenTheLastSenderGoesAfterTheHeldItemsAreRead) {
  std::optional<Channel::Sender> tx{std::in_place, 2};
  auto rx = tx->subscribe();
  {
    Channel::Sender copy = *tx;
    copy.send(1);
  }
  EXPECT_EQ(drain_now(rx), (Results{1})) << "dropping one copy does not close the channel";

  tx->send(2);
  tx->send(3);
  tx->send(4);
  auto other = rx.resubscribe();
  tx.reset();
  EXPECT_EQ(drain_now(rx), (Results{Lagged{1}, 3, 4, Closed{}}));
  EXPECT_EQ(drain_now(rx), (Results{Closed{}})) << "Closed is final";
  EXPECT_EQ(drain_now(other), (Results{Closed{}}));
}

TEST(BroadcastTest, WaitingReceiveResumesThroughItsExecutorOnSendAndOnClose) {
  asio::io_context io;
  std::optional<Channel::Sender> tx{std::in_place, 4};
  auto rx = tx->subscribe();

  auto first = spawn_probe(io, [&] { return rx.recv(); });
  poll(io);
  EXPECT_FALSE(first->done);
  tx->send(7);
  EXPECT_FALSE(first->done) << "a send never runs the receiver inline";
  poll(io);
  ASSERT_TRUE(first->returned());
  EXPECT_EQ(*first->value, Channel::RecvResult{7});

  auto second = spawn_probe(io, [&] { return rx.recv(); });
  poll(io);
  EXPECT_FALSE(second->done);
  tx.reset();
  poll(io);
  ASSERT_TRUE(second->returned());
  EXPECT_EQ(*second->value, Channel::RecvResult{Closed{}});
}

// A receive whose cancellation is requested before it runs takes nothing, even when an item
// arrived first and woke it; the item goes to the next receive.
TEST(BroadcastTest, CancelledReceiveTakesNothing) {
  for (const bool send_first : {false, true}) {
    SCOPED_TRACE(send_first ? "send, then cancel" : "cancel, then send");
    asio::io_context io;
    Channel::Sender tx{4};
    auto rx = tx.subscribe();
    asio::cancellation_signal signal;
    auto probe = spawn_probe(io, [&] { return rx.recv(); }, signal.slot());
    poll(io);
    ASSERT_FALSE(probe->done);
    // Both steps in one handler on the io_context, so the receive cannot run in between.
    asio::post(io, [&] {
      if (!send_first) signal.emit(asio::cancellation_type::terminal);
      tx.send(1);
      if (send_first) signal.emit(asio::cancellation_type::terminal);
    });
    poll(io);
    ASSERT_TRUE(probe->aborted());
    EXPECT_EQ(drain_now(rx), (Results{1}));
  }
}

// The same through `||`. Whichever branch wins, the item is delivered exactly once: by the
// receive when it won, else by the next receive.
TEST(BroadcastTest, ReceiveRacedWithOrDeliversEachItemOnce) {
  using Taken = std::optional<Channel::RecvResult>;  // what the `||` returned from recv()
  enum class Race {
    item_ready_other_branch_listed_first,
    item_ready_other_branch_listed_second,
    parked_then_cancel_and_send,
    parked_then_send_and_cancel,
  };
  for (const Race race :
       {Race::item_ready_other_branch_listed_first, Race::item_ready_other_branch_listed_second,
        Race::parked_then_cancel_and_send, Race::parked_then_send_and_cancel}) {
    SCOPED_TRACE(static_cast<int>(race));
    asio::io_context io;
    Channel::Sender tx{4};
    auto rx = tx.subscribe();
    CancellationToken token;
    std::shared_ptr<testkit::TaskProbe<Taken>> probe;
    switch (race) {
      case Race::item_ready_other_branch_listed_first:
        tx.send(1);
        probe = spawn_probe(io, [&]() -> asio::awaitable<Taken> {
          auto won = co_await (asio::post(asio::use_awaitable) || rx.recv());
          co_return won.index() == 1 ? Taken{std::get<1>(won)} : std::nullopt;
        });
        break;
      case Race::item_ready_other_branch_listed_second:
        tx.send(1);
        probe = spawn_probe(io, [&]() -> asio::awaitable<Taken> {
          auto won = co_await (rx.recv() || asio::post(asio::use_awaitable));
          co_return won.index() == 0 ? Taken{std::get<0>(won)} : std::nullopt;
        });
        break;
      case Race::parked_then_cancel_and_send:
      case Race::parked_then_send_and_cancel:
        probe = spawn_probe(io, [&]() -> asio::awaitable<Taken> {
          auto won = co_await (rx.recv() || token.cancelled());
          co_return won.index() == 0 ? Taken{std::get<0>(won)} : std::nullopt;
        });
        poll(io);
        ASSERT_FALSE(probe->done);
        if (race == Race::parked_then_cancel_and_send) token.cancel();
        tx.send(1);
        if (race == Race::parked_then_send_and_cancel) token.cancel();
        break;
    }
    poll(io);
    ASSERT_TRUE(probe->returned());
    const Results left = drain_now(rx);
    if (*probe->value) {
      EXPECT_EQ(**probe->value, Channel::RecvResult{1});
      EXPECT_TRUE(left.empty());
    } else {
      EXPECT_EQ(left, (Results{1})) << "the losing receive must leave the item";
    }
  }
}

TEST(BroadcastTest, DestroyingAWaitingCoroutineLeavesTheChannelConsistent) {
  auto io = std::make_unique<asio::io_context>();
  Channel::Sender tx{4};
  auto kept = tx.subscribe();
  auto waiting_on_kept = spawn_probe(*io, [&] { return kept.recv(); });
  asio::co_spawn(
      *io,
      [rx = tx.subscribe()]() mutable -> asio::awaitable<void> { (void)co_await rx.recv(); },
      asio::detached);
  poll(*io);
  ASSERT_EQ(tx.receiver_count(), 2u);

  io.reset();  // destroys both parked coroutines
  EXPECT_FALSE(waiting_on_kept->done);
  EXPECT_EQ(tx.receiver_count(), 1u) << "the receiver owned by its coroutine went with it";
  EXPECT_EQ(tx.send(5), 1u);
  EXPECT_EQ(drain_now(kept), (Results{5})) << "the destroyed wait took nothing";
}

// Coroutines still parked when their io_context is destroyed are torn down during its shutdown,
// in no order of ours. One that owns the last sender closes the channel as it goes, which wakes a
// receiver whose wait the shutdown has already abandoned; that wake must do nothing.
TEST(BroadcastTest, ClosingWhileTheContextIsTornDownWakesNoAbandonedWait) {
  auto io = std::make_unique<asio::io_context>();
  Channel::Sender tx{4};
  auto rx = tx.subscribe();
  auto waiting = spawn_probe(*io, [&] { return rx.recv(); });
  poll(*io);
  // Parked after the receiver, so that the shutdown lets go of its wait first.
  CancellationToken never;
  asio::co_spawn(
      *io,
      [](Channel::Sender, CancellationToken token) -> asio::awaitable<void> {
        co_await token.cancelled();
      }(std::move(tx), never),
      asio::detached);
  poll(*io);

  io.reset();
  EXPECT_FALSE(waiting->done);
  EXPECT_EQ(drain_now(rx), (Results{Closed{}}));
}

struct Tally {
  std::uint64_t received = 0;
  std::uint64_t lost = 0;
  bool in_order = true;
  bool on_own_strand = true;
  bool closed = false;
};

// Receivers on strands of a pool, a producer on a thread of its own, a channel small enough to
// overflow: every receiver accounts for every item (read or reported lost), in order, on its
// own strand, and sees Closed at the end.
TEST(BroadcastTest, ConcurrentProducerAndReceiversAccountForEveryItem) {
  constexpr int kItems = 20000;
  constexpr int kReceivers = 3;
  asio::thread_pool pool{4};
  std::optional<Channel::Sender> tx{std::in_place, 16};
  std::vector<std::shared_ptr<testkit::TaskProbe<Tally>>> probes;
  for (int i = 0; i < kReceivers; ++i) {
    auto strand = asio::make_strand(pool);
    probes.push_back(spawn_probe(
        strand, [strand, rx = tx->subscribe()]() mutable -> asio::awaitable<Tally> {
          Tally t;
          std::uint64_t last = 0;
          for (;;) {
            const Channel::RecvResult r = co_await rx.recv();
            if (!strand.running_in_this_thread()) t.on_own_strand = false;
            if (const int* item = std::get_if<int>(&r)) {
              if (static_cast<std::uint64_t>(*item) != last + 1) t.in_order = false;
              last = static_cast<std::uint64_t>(*item);
              ++t.received;
            } else if (const Lagged* lag = std::get_if<Lagged>(&r)) {
              last += lag->lost;
              t.lost += lag->lost;
            } else {
              t.closed = true;
              co_return t;
            }
          }
        }));
  }
  std::thread producer{[&] {
    for (int i = 1; i <= kItems; ++i) tx->send(i);
    tx.reset();
  }};
  producer.join();
  pool.join();

  for (const auto& probe : probes) {
    ASSERT_TRUE(probe->returned());
    const Tally& t = *probe->value;
    EXPECT_TRUE(t.in_order);
    EXPECT_TRUE(t.on_own_strand);
    EXPECT_TRUE(t.closed);
    EXPECT_EQ(t.received + t.lost, static_cast<std::uint64_t>(kItems));
  }
}

// Several producers, room for everything: each receiver gets every item once, and each
// producer's items in the order it sent them.
TEST(BroadcastTest, ConcurrentProducersLoseNothingWhenThereIsRoom) {
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 2000;
  asio::thread_pool pool{3};
  std::optional<Channel::Sender> tx{std::in_place, kProducers * kPerProducer};
  std::vector<std::shared_ptr<testkit::TaskProbe<bool>>> probes;
  for (int i = 0; i < 2; ++i) {
    probes.push_back(spawn_probe(
        asio::make_strand(pool), [rx = tx->subscribe()]() mutable -> asio::awaitable<bool> {
          std::vector<int> next(kProducers, 0);
          int total = 0;
          for (;;) {
            const Channel::RecvResult r = co_await rx.recv();
            const int* item = std::get_if<int>(&r);
            if (item == nullptr) co_return std::holds_alternative<Closed>(r) &&
                                           total == kProducers * kPerProducer;
            const int producer = *item / kPerProducer;
            if (*item % kPerProducer != next[producer]++) co_return false;
            ++total;
          }
        }));
  }
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([p, sender = *tx] {
      for (int i = 0; i < kPerProducer; ++i) sender.send(p * kPerProducer + i);
    });
  }
  tx.reset();
  for (auto& t : producers) t.join();
  pool.join();

  for (const auto& probe : probes) {
    ASSERT_TRUE(probe->returned());
    EXPECT_TRUE(*probe->value);
  }
}

}  // namespace
}  // namespace vuru::core::sync
