#include "core/sync/earliest.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "core/common/result.hpp"
#include "core/sync/bounded_queue.hpp"
#include "tests/sync/task_probe.hpp"

namespace vuru::core::sync {
namespace {

namespace asio = boost::asio;
using testkit::poll;
using testkit::spawn_probe;

using Queue = BoundedQueue<int>;
constexpr auto as_tuple = asio::as_tuple(asio::use_awaitable);

using Taken = Result<int, Closed>;
struct FromLeft {
  Taken item;
};
struct FromRight {
  Taken item;
};

int item_or_none(const Taken& taken) { return taken ? *taken : -1; }

// Which queue won the race and the item it took; -1 for none.
struct Won {
  std::string side;
  int item = -1;
};

auto race(Queue left, Queue right) {
  return [left, right]() -> asio::awaitable<Won> {
    auto from_left = named<FromLeft>(left.recv());
    auto from_right = named<FromRight>(right.recv());
    auto outcome = co_await earliest(std::move(from_left), std::move(from_right));
    if (const auto* won = std::get_if<FromLeft>(&outcome)) co_return Won{"left", item_or_none(won->item)};
    co_return Won{"right", item_or_none(std::get<FromRight>(outcome).item)};
  };
}

TEST(EarliestTest, TheFirstWaitToCompleteWinsWhereverItIsListed) {
  struct Case {
    const char* name;
    std::vector<std::pair<bool, int>> sends;  // (to the left queue, item), in one handler
    const char* side;
    int item;
    std::size_t left_in_left;
    std::size_t left_in_right;
  };
  const Case cases[] = {
      {"only the left", {{true, 1}}, "left", 1, 0, 0},
      {"only the right", {{false, 2}}, "right", 2, 0, 0},
      // Both wake in one handler: the waiter woken first wins. The loser is cancelled before it
      // resumes, and a queue's wait then leaves its item in the queue.
      {"right, then left", {{false, 2}, {true, 1}}, "right", 2, 1, 0},
      {"left, then right", {{true, 1}, {false, 2}}, "left", 1, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    Queue left{4};
    Queue right{4};
    auto probe = spawn_probe(io, race(left, right));
    poll(io);
    ASSERT_FALSE(probe->done);
    asio::post(io, [&] {
      for (const auto& [to_left, item] : c.sends) ASSERT_TRUE((to_left ? left : right).try_send(item));
    });
    poll(io);
    ASSERT_TRUE(probe->returned());
    EXPECT_EQ(probe->value->side, c.side);
    EXPECT_EQ(probe->value->item, c.item);
    EXPECT_EQ(left.size(), c.left_in_left);
    EXPECT_EQ(right.size(), c.left_in_right);
    // The loser was cancelled before it took anything sent later.
    ASSERT_TRUE(left.try_send(9));
    ASSERT_TRUE(right.try_send(9));
    poll(io);
    EXPECT_EQ(left.size(), c.left_in_left + 1);
    EXPECT_EQ(right.size(), c.left_in_right + 1);
  }
}

struct Expired {};
struct Stopped {
  boost::system::error_code ec;
};

// Waits on `timer` and records how the wait ended.
asio::awaitable<Stopped> stopped_of(asio::steady_timer& timer, std::optional<boost::system::error_code>& ended_with) {
  auto [ec] = co_await timer.async_wait(as_tuple);
  ended_with = ec;
  co_return Stopped{ec};
}

// An operation completed through as_tuple reports its cancellation as a value, not by throwing:
// the race still ends with the one that completed first, and the loser ends as aborted.
TEST(EarliestTest, AsTupleOperationsRaceAndTheLoserIsCancelled) {
  asio::io_context io;
  asio::steady_timer deadline{io, std::chrono::steady_clock::duration::zero()};
  asio::steady_timer never{io, std::chrono::steady_clock::time_point::max()};
  std::optional<boost::system::error_code> never_ended_with;
  auto probe = spawn_probe(io, [&]() -> asio::awaitable<bool> {
    auto expired = named<Expired>(deadline.async_wait(as_tuple));
    auto stopped = stopped_of(never, never_ended_with);
    auto outcome = co_await earliest(std::move(expired), std::move(stopped));
    co_return std::holds_alternative<Expired>(outcome);
  });
  io.run_for(std::chrono::seconds{5});
  ASSERT_TRUE(probe->returned());
  EXPECT_TRUE(*probe->value);
  EXPECT_EQ(never_ended_with, asio::error::operation_aborted);
}

TEST(EarliestTest, NamedPutsWhatTheWaitGaveIntoTheLabel) {
  struct Parts {
    int number;
    std::string text;
  };
  struct Whole {
    std::string text;
  };
  struct Nothing {};
  asio::io_context io;
  auto probe = spawn_probe(io, [&]() -> asio::awaitable<std::string> {
    auto tuple = []() -> asio::awaitable<std::tuple<int, std::string>> { co_return std::tuple{3, std::string("x")}; };
    auto value = []() -> asio::awaitable<std::string> { co_return "whole"; };
    auto none = []() -> asio::awaitable<void> { co_return; };
    const Parts parts = co_await named<Parts>(tuple());
    const Whole whole = co_await named<Whole>(value());
    (void)co_await named<Nothing>(value());
    (void)co_await named<Nothing>(none());
    co_return std::to_string(parts.number) + parts.text + " " + whole.text;
  });
  poll(io);
  ASSERT_TRUE(probe->returned());
  EXPECT_EQ(*probe->value, "3x whole");
}

}  // namespace
}  // namespace vuru::core::sync
