#include "core/common/uuid_v7.hpp"

#include <chrono>
#include <cstdint>

#include "platform/secure_random.hpp"

namespace vuru::core {

Uuid new_uuid_v7() {
  Uuid::Bytes bytes{};
  platform::fill_random(bytes);
  const auto millis = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  for (int i = 0; i < 6; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(millis >> (40 - 8 * i));
  bytes[6] = static_cast<std::uint8_t>(0x70 | (bytes[6] & 0x0F));
  bytes[8] = static_cast<std::uint8_t>(0x80 | (bytes[8] & 0x3F));
  return Uuid{bytes};
}

}  // namespace vuru::core
