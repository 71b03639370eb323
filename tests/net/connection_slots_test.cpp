#include "core/net/connection_slots.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>

namespace vuru::core::net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = ConnectionSlots::Clock;
using Taken = std::optional<ConnectionSlots::Slot>;

class ConnectionSlotsTest : public ::testing::Test {
 protected:
  std::future<Taken> start_take() { return asio::co_spawn(io_, slots_->take(listener_), asio::use_future); }
  // Runs what is ready, then tells whether the take has ended.
  bool has_ended(std::future<Taken>& taking) {
    io_.restart();
    while (io_.poll() > 0) {
    }
    return taking.wait_for(0s) == std::future_status::ready;
  }
  Taken take() {
    std::future<Taken> taking = start_take();
    EXPECT_TRUE(has_ended(taking)) << "a take that should end at once waits";
    return taking.get();
  }

  asio::io_context io_;
  const sync::CancellationToken listener_;
  std::shared_ptr<ConnectionSlots> slots_ = ConnectionSlots::create(3, 1000ms);
};

// Past the capacity, a new connection evicts the waiting one whose progress is due first, and
// takes its slot only once that one has given it back; connections that serve are never evicted,
// and when all of them do, the new one is refused. An evicted connection cannot start serving.
TEST_F(ConnectionSlotsTest, ANewConnectionWaitsForTheEvictionOfTheOneDueFirst) {
  Taken first = take();
  Taken second = take();
  Taken third = take();
  ASSERT_TRUE(first && second && third);
  ASSERT_TRUE(first->serve());
  second->receive(Clock::now() + 10s);
  third->receive(Clock::now() + 5s);

  std::future<Taken> fourth_taking = start_take();
  EXPECT_FALSE(has_ended(fourth_taking)) << "the evicted connection has not ended yet";
  EXPECT_TRUE(third->evicted().is_cancelled());
  EXPECT_FALSE(first->evicted().is_cancelled() || second->evicted().is_cancelled());
  EXPECT_EQ(slots_->in_use(), 3u);
  // Evicted, it can no longer serve, nor stand again.
  EXPECT_FALSE(third->serve());
  third->receive(Clock::now() + 1h);
  third.reset();
  ASSERT_TRUE(has_ended(fourth_taking));
  Taken fourth = fourth_taking.get();
  ASSERT_TRUE(fourth);
  EXPECT_EQ(slots_->in_use(), 3u);

  ASSERT_TRUE(second->serve());
  ASSERT_TRUE(fourth->serve());
  EXPECT_FALSE(take()) << "every slot serves a request";
  EXPECT_EQ(slots_->in_use(), 3u);

  // Waiting again after an answer: evictable again.
  second->receive(Clock::now() + 1s);
  std::future<Taken> fifth_taking = start_take();
  EXPECT_FALSE(has_ended(fifth_taking));
  EXPECT_TRUE(second->evicted().is_cancelled());
  second.reset();
  ASSERT_TRUE(has_ended(fifth_taking));
  Taken fifth = fifth_taking.get();
  ASSERT_TRUE(fifth);

  // A slot given back leaves room without an eviction.
  first.reset();
  Taken sixth = take();
  ASSERT_TRUE(sixth);
  EXPECT_FALSE(fourth->evicted().is_cancelled() || fifth->evicted().is_cancelled());

  // A new connection stands by its first progress: with no progress yet, the oldest goes first.
  ASSERT_TRUE(fourth->serve());
  std::future<Taken> seventh_taking = start_take();
  EXPECT_FALSE(has_ended(seventh_taking));
  EXPECT_TRUE(fifth->evicted().is_cancelled());
  EXPECT_FALSE(sixth->evicted().is_cancelled());

  // The listener's token reaches every slot, and ends a take that waits.
  listener_.cancel();
  EXPECT_TRUE(fourth->evicted().is_cancelled() && sixth->evicted().is_cancelled());
  ASSERT_TRUE(has_ended(seventh_taking));
  EXPECT_FALSE(seventh_taking.get());
}

}  // namespace
}  // namespace vuru::core::net
