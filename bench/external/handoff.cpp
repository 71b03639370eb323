/*
 * Passes a token between the calling thread and an echo thread over two eventfds: the caller
 * writes one and blocks on the other, the echo does the reverse. Both loops run the same number of
 * turns, so each write is matched by one read, and a shared flag stops both early. The figures are
 * worked out only after the echo has been joined.
 */
#include "bench/external/handoff.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/external/process_cpu.hpp"

namespace vuru::bench {

namespace {

// An eventfd owned for the scope.
class Event {
 public:
  Event() : fd_{::eventfd(0, EFD_CLOEXEC)} {}
  ~Event() {
    if (fd_ >= 0) ::close(fd_);
  }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  bool is_open() const noexcept { return fd_ >= 0; }

  bool signal() const noexcept {
    const std::uint64_t one = 1;
    return ::write(fd_, &one, sizeof one) == static_cast<ssize_t>(sizeof one);
  }

  // Blocks until signalled.
  bool wait() const noexcept {
    // The counter starts at zero and a read takes its whole value, so each signal releases one
    // wait and the next wait blocks again.
    std::uint64_t count = 0;
    for (;;) {
      const ssize_t read = ::read(fd_, &count, sizeof count);
      if (read == static_cast<ssize_t>(sizeof count)) return true;
      if (read < 0 && errno == EINTR) continue;
      return false;
    }
  }

 private:
  int fd_;
};

}  // namespace

int run_handoff(std::size_t round_trips) {
  const Event there;
  const Event back;
  if (!there.is_open() || !back.is_open()) {
    std::fprintf(stderr, "vuru_bench_peers handoff: eventfd: %s\n", std::strerror(errno));
    return 1;
  }
  // For 20000 round trips this is 2000, making 22000 turns; below 10 there is no warm-up.
  const std::size_t warm_up = round_trips / 10;
  const std::size_t total = warm_up + round_trips;
  // Either side that fails says so and wakes the other, which then stops too.
  std::atomic<bool> failed{false};
  std::thread echo{[&] {
    for (std::size_t i = 0; i < total && !failed; ++i) {
      // The flag is tested again after the wait because the wake-up may be the other side's
      // failure signal, not a token.
      if (!there.wait() || failed || !back.signal()) {
        failed = true;
        back.signal();
        return;
      }
    }
  }};

  std::vector<double> wall_us;
  // Reserved up front so that no reallocation falls inside the measured turns.
  wall_us.reserve(round_trips);
  std::chrono::nanoseconds cpu_before{0};
  for (std::size_t i = 0; i < total && !failed; ++i) {
    if (i == warm_up) cpu_before = process_cpu_time();
    const auto start = std::chrono::steady_clock::now();
    if (!there.signal() || !back.wait() || failed) {
      failed = true;
      there.signal();
      break;
    }
    const auto end = std::chrono::steady_clock::now();
    if (i >= warm_up) wall_us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  const double cpu_us = std::chrono::duration<double, std::micro>(process_cpu_time() - cpu_before).count();
  echo.join();
  if (failed || wall_us.empty()) {
    std::fprintf(stderr, "vuru_bench_peers handoff: a hand-off failed: %s\n", std::strerror(errno));
    return 1;
  }

  double sum = 0;
  for (double us : wall_us) sum += us;
  // With an even count this is the upper of the two middle values: of 4 samples, the third
  // smallest.
  const auto middle = wall_us.begin() + static_cast<std::ptrdiff_t>(wall_us.size() / 2);
  std::nth_element(wall_us.begin(), middle, wall_us.end());
  const auto n = static_cast<double>(wall_us.size());
  std::printf("handoff round_trips=%zu p50_us=%.1f mean_us=%.1f cpu_us=%.1f\n", wall_us.size(), *middle, sum / n,
              cpu_us / n);
  return 0;
}

}  // namespace vuru::bench
