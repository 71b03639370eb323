/*
 * Hashes the bytes in one call into a digest on the stack, then spells it out through hex_lower.
 */
#include "core/common/sha256.hpp"

#include <openssl/sha.h>

#include <array>

#include "core/common/hex.hpp"

namespace vuru::core {

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  return hex_lower(std::span<const std::uint8_t>(digest));
}

}  // namespace vuru::core
