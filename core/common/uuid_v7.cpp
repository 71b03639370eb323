#include "core/common/uuid_v7.hpp"

#include <chrono>

#include "platform/secure_random.hpp"

namespace vuru::core {

Uuid uuid_v7_from(std::uint64_t unix_ms, Uuid::Bytes bytes) {
  for (int i = 0; i < 6; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(unix_ms >> (40 - 8 * i));
  bytes[6] = static_cast<std::uint8_t>(0x70 | (bytes[6] & 0x0F));
  bytes[8] = static_cast<std::uint8_t>(0x80 | (bytes[8] & 0x3F));
  return Uuid{bytes};
}

Uuid uuid_v7_at(std::uint64_t unix_ms) {
  Uuid::Bytes bytes{};
  platform::fill_random(bytes);
  return uuid_v7_from(unix_ms, bytes);
}

std::uint64_t unix_ms_now() {
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  return static_cast<std::uint64_t>(millis.count());
}

Uuid new_uuid_v7() { return uuid_v7_at(unix_ms_now()); }

}  // namespace vuru::core
