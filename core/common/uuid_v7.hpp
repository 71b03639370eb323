#pragma once
// Time-ordered UUIDs (version 7, RFC 9562): 48 bits of Unix milliseconds, then random bits, so
// names drawn one after another sort by creation time.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>

#include "core/common/random_unavailable.hpp"
#include "core/common/uuid.hpp"

namespace vuru::core {

// A fresh version-7 UUID from the wall clock and the kernel's random source; none when the source
// failed (the caller fails its operation: no name is made of weaker bits).
[[nodiscard]] std::optional<Uuid> new_uuid_v7();

// The same for the instant `unix_ms` (milliseconds since the Unix epoch, low 48 bits used).
[[nodiscard]] std::optional<Uuid> uuid_v7_at(std::uint64_t unix_ms);

// The version-7 UUID for `unix_ms` over random bits the caller drew.
Uuid uuid_v7_from(std::uint64_t unix_ms, Uuid::Bytes random_bits);

// Milliseconds since the Unix epoch by the wall clock.
std::uint64_t unix_ms_now();

// Fills `out` with random bytes; false when the source failed (what it wrote is then no secret).
using RandomSource = std::function<bool(std::span<std::uint8_t> out)>;

// The kernel's random source (platform::try_fill_random).
bool system_random(std::span<std::uint8_t> out) noexcept;

// Version-7 UUIDs that sort in the order one generator makes them (RFC 9562, method 1): the
// 12 bits of rand_a and the top 30 bits of rand_b are a counter, seeded at random (top bit
// clear) when the millisecond moves on and counted up within one, or while the clock stands
// still or steps back; when it runs out the next millisecond is borrowed. The last 32 bits are
// random. Thread-safe.
class MonotonicUuidV7 {
 public:
  explicit MonotonicUuidV7(RandomSource random = system_random, std::function<std::uint64_t()> clock = unix_ms_now);

  // The next UUID; none when the random source failed (nothing is counted then).
  std::optional<Uuid> next();

 private:
  RandomSource random_;
  std::function<std::uint64_t()> clock_;
  std::mutex mutex_;
  std::uint64_t last_ms_ = 0;
  std::uint64_t counter_ = 0;
};

}  // namespace vuru::core
