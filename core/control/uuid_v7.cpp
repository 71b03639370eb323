#include "core/control/uuid_v7.hpp"

#include "core/control/control_stream.hpp"

namespace vuru::core::control {

Uuid uuid_v7(std::uint64_t unix_ms) {
  // The random bits of a version 4 UUID, with the time, version and variant put in their place.
  Uuid::Bytes bytes = Uuid::v4().bytes();
  for (int i = 0; i < 6; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(unix_ms >> (40 - 8 * i));
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x70);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return Uuid(bytes);
}

Uuid uuid_v7() { return uuid_v7(now_ms()); }

}  // namespace vuru::core::control
