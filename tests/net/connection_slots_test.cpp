#include "core/net/connection_slots.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace vuru::core::net {
namespace {

// Past the capacity, a new connection evicts the oldest idle one; connections that serve a
// request are never evicted, and when all of them do, the new one is refused. A slot given back,
// or evicted, frees its place for good.
TEST(ConnectionSlots, ANewConnectionEvictsTheOldestIdleOneOrIsRefused) {
  const sync::CancellationToken listener;
  auto slots = ConnectionSlots::create(3);
  std::optional<ConnectionSlots::Slot> first = slots->take(listener);
  std::optional<ConnectionSlots::Slot> second = slots->take(listener);
  std::optional<ConnectionSlots::Slot> third = slots->take(listener);
  ASSERT_TRUE(first && second && third);
  first->set_idle(false);

  // The oldest idle one is the second.
  std::optional<ConnectionSlots::Slot> fourth = slots->take(listener);
  ASSERT_TRUE(fourth);
  EXPECT_FALSE(first->evicted().is_cancelled());
  EXPECT_TRUE(second->evicted().is_cancelled());
  EXPECT_FALSE(third->evicted().is_cancelled());
  EXPECT_EQ(slots->in_use(), 3u);
  // An evicted slot that is given back frees nothing more, and marking it changes nothing.
  second->set_idle(false);
  second.reset();
  EXPECT_EQ(slots->in_use(), 3u);

  third->set_idle(false);
  fourth->set_idle(false);
  EXPECT_FALSE(slots->take(listener)) << "every slot serves a request";
  EXPECT_EQ(slots->in_use(), 3u);

  // One idle again: it is the one evicted.
  third->set_idle(true);
  std::optional<ConnectionSlots::Slot> fifth = slots->take(listener);
  ASSERT_TRUE(fifth);
  EXPECT_TRUE(third->evicted().is_cancelled());

  // A slot given back leaves room without an eviction.
  first.reset();
  std::optional<ConnectionSlots::Slot> sixth = slots->take(listener);
  ASSERT_TRUE(sixth);
  EXPECT_FALSE(fourth->evicted().is_cancelled());
  EXPECT_FALSE(fifth->evicted().is_cancelled());

  // The listener's token reaches every slot.
  listener.cancel();
  EXPECT_TRUE(fourth->evicted().is_cancelled() && fifth->evicted().is_cancelled() && sixth->evicted().is_cancelled());
}

}  // namespace
}  // namespace vuru::core::net
