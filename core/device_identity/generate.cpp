// New identities: the seed and the random bits of the version 7 installation id come from the
// system's random source.

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <chrono>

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

// RFC 9562 version 7: 48 bits of Unix milliseconds, then random bits around the version and variant.
std::optional<Uuid> uuid_v7() {
  Uuid::Bytes bytes{};
  if (!fill_random(bytes)) return std::nullopt;
  const auto millis = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  for (int i = 0; i < 6; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(millis >> (40 - 8 * i));
  bytes[6] = static_cast<std::uint8_t>(0x70 | (bytes[6] & 0x0F));
  bytes[8] = static_cast<std::uint8_t>(0x80 | (bytes[8] & 0x3F));
  return Uuid(bytes);
}

}  // namespace

CoreResult<DeviceIdentity> generate() {
  const auto installation_id = uuid_v7();
  DeviceIdentity::Seed seed{};
  if (!installation_id || !fill_random(seed)) return CoreError::device_identity(std::string(kRandomUnavailable));
  auto identity = DeviceIdentity::from_seed(*installation_id, seed);
  OPENSSL_cleanse(seed.data(), seed.size());
  return identity;
}

}  // namespace vuru::core::device_identity
