// New identities: the seed and the random bits of the version 7 installation id come from the
// system's random source.

#include <openssl/crypto.h>

#include "core/common/uuid_v7.hpp"
#include "core/device_identity/device_identity.hpp"
#include "platform/secure_random.hpp"

namespace vuru::core::device_identity {

CoreResult<DeviceIdentity> generate() {
  Uuid::Bytes id_bits{};
  DeviceIdentity::Seed seed{};
  if (!platform::try_fill_random(id_bits) || !platform::try_fill_random(seed)) {
    return CoreError::device_identity(std::string(kRandomUnavailable));
  }
  auto identity = DeviceIdentity::from_seed(uuid_v7_from(unix_ms_now(), id_bits), seed);
  OPENSSL_cleanse(seed.data(), seed.size());
  return identity;
}

}  // namespace vuru::core::device_identity
