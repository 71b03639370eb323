// New identities: the seed and the random bits of the version 7 installation id come from the
// system's random source.

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>

#include "core/common/uuid_v7.hpp"
#include "core/device_identity/device_identity.hpp"

namespace vuru::core::device_identity {
namespace {

bool read_urandom(std::span<std::uint8_t> out) {
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return done == out.size();
}

// getrandom(2) is the preferred source; /dev/urandom serves kernels or sandboxes without it.
bool fill_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return read_urandom(out);
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

CoreResult<DeviceIdentity> generate() {
  Uuid::Bytes id_bits{};
  DeviceIdentity::Seed seed{};
  if (!fill_random(id_bits) || !fill_random(seed)) return CoreError::device_identity(std::string(kRandomUnavailable));
  auto identity = DeviceIdentity::from_seed(uuid_v7_from(unix_ms_now(), id_bits), seed);
  OPENSSL_cleanse(seed.data(), seed.size());
  return identity;
}

}  // namespace vuru::core::device_identity
