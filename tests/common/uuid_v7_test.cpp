/*
 * Checks version 7 UUIDs made for a given millisecond, and a generator that keeps its UUIDs in the
 * order made. The generator takes its random source and clock as arguments, so the tests can steer
 * both.
 */
#include "core/common/uuid_v7.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

namespace vuru::core {
namespace {

TEST(UuidV7Test, CarriesTheTimeVersionAndVariant) {
  const Uuid id = uuid_v7_at(0x0123456789ABULL).value();
  const std::string text = id.to_string();
  // The 48 bits of time fill the first twelve hex digits. Position 14 holds the version; position
  // 19 holds the variant, whose top bits 10 leave 8, 9, a or b.
  EXPECT_EQ(text.substr(0, 13), "01234567-89ab");
  EXPECT_EQ(text[14], '7');
  EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos);
  EXPECT_NE(uuid_v7_at(0x0123456789ABULL).value(), id) << "the rest is random";
}

TEST(UuidV7Test, LaterMillisecondsSortAfterEarlierOnes) {
  EXPECT_LT(uuid_v7_at(1'700'000'000'000).value(), uuid_v7_at(1'700'000'000'001).value());
  EXPECT_EQ(new_uuid_v7().value().to_string()[14], '7');
}

// A clock that stands still, steps back and moves on: the UUIDs still sort in the order made, and
// carry the borrowed or current millisecond.
TEST(MonotonicUuidV7Test, SortsInTheOrderMadeWhateverTheClockDoes) {
  std::vector<std::uint64_t> times{1'000, 1'000, 1'000, 999, 1'001, 1'001};
  std::size_t at = 0;
  // Each reading of the clock uses up one entry, so next() may read it only once per UUID.
  MonotonicUuidV7 ids{system_random, [&] { return times[at++]; }};
  std::vector<Uuid> made;
  for (std::size_t i = 0; i < times.size(); ++i) made.push_back(ids.next().value());
  for (std::size_t i = 1; i < made.size(); ++i) EXPECT_LT(made[i - 1], made[i]) << i;
  for (const Uuid& id : made) {
    EXPECT_EQ(id.bytes()[6] >> 4, 7);
    EXPECT_EQ(id.bytes()[8] >> 6, 2);
  }
  // 0x3e8 is 1000, although the clock said 999 for this UUID.
  EXPECT_EQ(made[3].to_string().substr(0, 13), "00000000-03e8") << "a clock stepping back keeps the last millisecond";
  EXPECT_EQ(made[4].to_string().substr(0, 13), "00000000-03e9");
}

TEST(MonotonicUuidV7Test, AFailingRandomSourceGivesNoUuid) {
  bool fails = true;
  MonotonicUuidV7 ids{[&](std::span<std::uint8_t> out) { return !fails && system_random(out); }};
  EXPECT_FALSE(ids.next());
  fails = false;
  EXPECT_TRUE(ids.next());
}

}  // namespace
}  // namespace vuru::core
