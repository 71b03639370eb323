#include "core/sync/async_rw_gate.hpp"

#include "tests/sync/task_probe.hpp"

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vuru::core::sync {
namespace {

namespace asio = boost::asio;
using testkit::poll;
using testkit::spawn_probe;

// A holder that takes its side, logs it, and keeps it until `release` is emptied.
struct GateHolder {
  std::optional<AsyncRwGate::Guard> guard;
};

TEST(AsyncRwGateTest, AWaitingWriterHoldsBackLaterReadersAndEveryoneGoesInArrivalOrder) {
  asio::io_context io;
  AsyncRwGate gate;
  std::vector<std::string> order;
  GateHolder r1, w, r2, r3;
  auto take = [&](GateHolder& h, bool exclusive, std::string name) {
    return spawn_probe(io, [&, exclusive, name]() -> asio::awaitable<void> {
      // One co_await per statement: GCC 12 mis-evaluates co_await in both arms of "?:".
      if (exclusive) {
        h.guard.emplace(co_await gate.lock());
      } else {
        h.guard.emplace(co_await gate.lock_shared());
      }
      order.push_back(name);
    });
  };
  take(r1, false, "r1");
  poll(io);
  take(w, true, "w");
  poll(io);
  take(r2, false, "r2");
  take(r3, false, "r3");
  poll(io);
  // r2 and r3 wait behind the writer although only a reader holds the gate.
  EXPECT_EQ(order, std::vector<std::string>{"r1"});
  EXPECT_EQ(gate.waiting(), 3u);
  EXPECT_FALSE(gate.try_lock_shared());

  r1.guard.reset();
  poll(io);
  EXPECT_EQ(order, (std::vector<std::string>{"r1", "w"}));
  EXPECT_TRUE(gate.exclusively_held());

  w.guard.reset();
  poll(io);
  // Both readers behind the writer are let in together.
  EXPECT_EQ(order, (std::vector<std::string>{"r1", "w", "r2", "r3"}));
  EXPECT_EQ(gate.shared_holders(), 2u);
  EXPECT_FALSE(gate.try_lock());
  r2.guard.reset();
  r3.guard.reset();
  EXPECT_TRUE(gate.try_lock());
}

TEST(AsyncRwGateTest, ACancelledWaitingWriterLetsTheReadersBehindItIn) {
  asio::io_context io;
  AsyncRwGate gate;
  auto held = gate.try_lock_shared();
  ASSERT_TRUE(held);
  asio::cancellation_signal cancel;
  auto writer = spawn_probe(io, [&]() -> asio::awaitable<void> { auto g = co_await gate.lock(); }, cancel.slot());
  poll(io);
  std::optional<AsyncRwGate::Guard> reader_guard;
  auto reader = spawn_probe(io, [&]() -> asio::awaitable<void> { reader_guard.emplace(co_await gate.lock_shared()); });
  poll(io);
  EXPECT_FALSE(reader_guard);

  cancel.emit(asio::cancellation_type::terminal);
  poll(io);
  EXPECT_TRUE(writer->aborted());
  EXPECT_TRUE(reader_guard);
  EXPECT_EQ(gate.shared_holders(), 2u);
  EXPECT_EQ(gate.waiting(), 0u);
  held.reset();
  reader_guard.reset();
  EXPECT_TRUE(gate.try_lock());
}

}  // namespace
}  // namespace vuru::core::sync
