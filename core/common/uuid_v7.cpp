/*
 * Builds version-7 UUIDs in two ways: free functions that lay a timestamp over fresh random bytes,
 * and a generator that also orders names within one millisecond. On the free path the clock value
 * passes through uuid_v7_at to uuid_v7_from, which overwrites the time, version and variant bits.
 * The generator updates its last millisecond and counter under a mutex, then assembles the bytes
 * from local copies.
 */
#include "core/common/uuid_v7.hpp"

#include <chrono>
#include <utility>

#include "platform/secure_random.hpp"

namespace vuru::core {

Uuid uuid_v7_from(std::uint64_t unix_ms, Uuid::Bytes bytes) {
  // Big-endian, so comparing bytes compares times: 0x0123456789AB becomes 01 23 45 67 89 AB.
  for (int i = 0; i < 6; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(unix_ms >> (40 - 8 * i));
  bytes[6] = static_cast<std::uint8_t>(0x70 | (bytes[6] & 0x0F));
  bytes[8] = static_cast<std::uint8_t>(0x80 | (bytes[8] & 0x3F));
  return Uuid{bytes};
}

std::optional<Uuid> uuid_v7_at(std::uint64_t unix_ms) {
  Uuid::Bytes bytes{};
  if (!platform::try_fill_random(bytes)) return std::nullopt;
  return uuid_v7_from(unix_ms, bytes);
}

std::uint64_t unix_ms_now() {
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  return static_cast<std::uint64_t>(millis.count());
}

std::optional<Uuid> new_uuid_v7() { return uuid_v7_at(unix_ms_now()); }

bool system_random(std::span<std::uint8_t> out) noexcept { return platform::try_fill_random(out); }

MonotonicUuidV7::MonotonicUuidV7(RandomSource random, std::function<std::uint64_t()> clock)
    : random_{std::move(random)}, clock_{std::move(clock)} {}

std::optional<Uuid> MonotonicUuidV7::next() {
  constexpr std::uint64_t kCounterMask = (std::uint64_t{1} << 42) - 1;
  Uuid::Bytes random{};
  if (!random_(random)) return std::nullopt;
  const std::uint64_t now_ms = clock_();
  std::uint64_t ms = 0;
  std::uint64_t count = 0;
  {
    // The clock was read before locking, so a thread may arrive with an older now_ms; it then
    // takes the counting branch and still gets a later name.
    std::lock_guard lock{mutex_};
    if (now_ms > last_ms_) {
      last_ms_ = now_ms;
      // Seeded with the top bit clear, leaving room to count up within the millisecond.
      counter_ = ((std::uint64_t{random[8]} << 33) | (std::uint64_t{random[9]} << 25) |
                  (std::uint64_t{random[10]} << 17) | (std::uint64_t{random[11]} << 9) | random[12]) &
                 (kCounterMask >> 1);
    } else if (++counter_ > kCounterMask) {
      // last_ms_ now runs ahead of the clock, and calls keep counting until the clock passes it.
      ++last_ms_;
      counter_ = 0;
    }
    ms = last_ms_;
    count = counter_;
  }
  Uuid::Bytes b{};
  for (int i = 0; i < 6; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(ms >> (40 - 8 * i));
  // The 42-bit count is split around the version and variant bits, high part first, so byte order
  // follows it: a count of 2^30 gives rand_a 1 and rand_b_high 0.
  const std::uint64_t rand_a = count >> 30;                            // 12 bits
  const std::uint64_t rand_b_high = count & ((std::uint64_t{1} << 30) - 1);  // 30 bits
  b[6] = static_cast<std::uint8_t>(0x70 | ((rand_a >> 8) & 0x0F));
  b[7] = static_cast<std::uint8_t>(rand_a & 0xFF);
  b[8] = static_cast<std::uint8_t>(0x80 | ((rand_b_high >> 24) & 0x3F));
  b[9] = static_cast<std::uint8_t>(rand_b_high >> 16);
  b[10] = static_cast<std::uint8_t>(rand_b_high >> 8);
  b[11] = static_cast<std::uint8_t>(rand_b_high);
  for (std::size_t i = 12; i < 16; ++i) b[i] = random[i];
  return Uuid{b};
}

}  // namespace vuru::core
