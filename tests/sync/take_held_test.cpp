#include "core/sync/take_held.hpp"

#include "core/sync/broadcast.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <variant>
#include <vector>

namespace vuru::core::sync {
namespace {

using Channel = Broadcast<int>;

// What one turn handed over: items as themselves, Lagged as -lost, Closed as 0.
struct Turn {
  Taken end;
  std::vector<int> handed;
};

Turn turn(Channel::Receiver& rx, std::size_t max_items, std::optional<int> stop_at = std::nullopt) {
  Turn out{};
  auto first = rx.try_recv();
  EXPECT_TRUE(first.has_value());
  out.end = take_held(rx, std::move(*first), max_items, [&](Channel::RecvResult&& r) {
    if (const int* item = std::get_if<int>(&r)) {
      out.handed.push_back(*item);
      return !stop_at || *item != *stop_at;
    }
    if (const auto* lagged = std::get_if<Lagged>(&r)) {
      out.handed.push_back(-static_cast<int>(lagged->lost));
      return true;
    }
    out.handed.push_back(0);
    return false;
  });
  return out;
}

TEST(TakeHeldTest, EndsAsTheHeldItemsTheCapAndTheHandlerSay) {
  Channel::Sender tx{8};
  auto rx = tx.subscribe();
  for (int i = 1; i <= 5; ++i) tx.send(i);

  const Turn capped = turn(rx, 3);
  EXPECT_EQ(capped.end, Taken::turn_full);
  EXPECT_EQ(capped.handed, (std::vector<int>{1, 2, 3}));

  const Turn rest = turn(rx, 3);
  EXPECT_EQ(rest.end, Taken::emptied);
  EXPECT_EQ(rest.handed, (std::vector<int>{4, 5}));

  for (int i = 6; i <= 8; ++i) tx.send(i);
  const Turn stopped = turn(rx, 10, 7);
  EXPECT_EQ(stopped.end, Taken::stopped);
  EXPECT_EQ(stopped.handed, (std::vector<int>{6, 7}));
  // What the handler stopped before is still held for the next turn.
  EXPECT_EQ(turn(rx, 10).handed, (std::vector<int>{8}));
}

TEST(TakeHeldTest, HandsOverALossAndTheCloseInOrder) {
  std::optional<Channel::Sender> tx{std::in_place, 2};
  auto rx = tx->subscribe();
  for (int i = 1; i <= 5; ++i) tx->send(i);
  tx.reset();

  // The first item may be the only one a turn of one takes: the cap never takes less.
  const Turn one = turn(rx, 1);
  EXPECT_EQ(one.end, Taken::turn_full);
  EXPECT_EQ(one.handed, (std::vector<int>{-3}));

  const Turn last = turn(rx, 10);
  EXPECT_EQ(last.end, Taken::stopped);
  EXPECT_EQ(last.handed, (std::vector<int>{4, 5, 0}));
}

}  // namespace
}  // namespace vuru::core::sync
