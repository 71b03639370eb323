#include "platform/secure_random.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "base/hex_digits.hpp"

namespace vuru::platform {
namespace {

std::atomic<bool> failing_for_test{false};

bool read_urandom(std::span<std::uint8_t> out) noexcept {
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

}  // namespace

bool try_fill_random(std::span<std::uint8_t> out) noexcept {
  if (failing_for_test.load(std::memory_order_relaxed)) return false;
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return read_urandom(out);
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<std::string> random_hex_token(std::size_t byte_count) {
  std::vector<std::uint8_t> bytes(byte_count);
  if (!try_fill_random(bytes)) return std::nullopt;
  std::string text;
  text.reserve(byte_count * 2);
  for (const std::uint8_t b : bytes) append_hex_byte(text, b);
  return text;
}

void fail_random_source_for_test(bool failing) noexcept { failing_for_test.store(failing, std::memory_order_relaxed); }

}  // namespace vuru::platform
